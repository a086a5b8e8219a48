// What the frame does with the events of a tab's terminal view: status and message for
// the tab, toasts for notices and warnings, the trust prompt, recording completed
// command lines, and the working directory for the status bar and file panel.

import { invoke } from '../ipc/invoke';
import { settings } from '../settings';
import { toast } from '../stores/toasts';
import { useTabs, type TabStatus } from '../stores/tabs';

export interface TerminalNotice {
  state: string;
  message?: string;
  attempt?: number;
  delayMs?: number;
}

export interface TrustRequest {
  fingerprint: string;
  algo: string;
  address: string;
  port: number;
  storedFingerprint?: string;
}

export interface TerminalEvents {
  status: (status: TabStatus, message?: string) => void;
  notice: (notice: TerminalNotice) => void;
  warning: (text: string) => void;
  needsTrust: (request: TrustRequest) => void;
  commandCompleted: (command: string, cwd: string | null) => void;
  cwdChanged: (path: string) => void;
}

export function terminalEvents(tabId: string, hostId: number): TerminalEvents {
  const tabs = () => useTabs.getState();
  return {
    status: (status, message) => tabs().setStatus(tabId, status, message),
    notice: (notice) => {
      if (notice.state === 'disconnected') toast.error(notice.message || '连接已断开');
    },
    warning: (text) => toast.info(text),
    needsTrust: (request) => tabs().setTrustPrompt({ tabId, ...request }),
    commandCompleted: (command, cwd) => {
      if (!settings.get()['history.enabled']) return;
      invoke('record_command', { hostId, command, cwd: cwd ?? '' }).catch((error) => console.error('记录命令历史失败', error));
    },
    cwdChanged: (path) => tabs().setCwd(tabId, path),
  };
}
