// The window operations of our desktop shell, and what closing the window means: hide
// to the tray (with a one-time hint) when that is wanted and possible, else close.

import type { CommandName, ResultOf } from '../ipc/commands';
import { errorText } from '../ipc/errors';
import { invoke } from '../ipc/invoke';
import { settings } from '../settings';
import { useAppStore } from '../stores/app';
import { toast } from '../stores/toasts';
import { useUi } from '../stores/ui';

export const TRAY_HINT_KEY = 'vorpex.trayHintShown';

// The window commands take no arguments; the checker cannot see that through K.
type WindowOp = Extract<CommandName, `window_${string}`>;

export function windowOp<K extends WindowOp>(cmd: K): Promise<ResultOf<K> | null> {
  return (invoke<WindowOp>(cmd) as Promise<ResultOf<K>>).catch((error) => {
    toast.error(`窗口操作失败：${errorText(error)}`);
    return null;
  });
}

function hintShown(): boolean {
  try {
    return localStorage.getItem(TRAY_HINT_KEY) === '1';
  } catch {
    return false;
  }
}

export async function hideToTray(): Promise<void> {
  try {
    await invoke('window_hide');
  } catch (error) {
    toast.error(`收起到托盘失败，正在退出：${errorText(error)}`);
    void invoke('exit_app').catch(() => {});
  }
}

export function requestClose(): void {
  if (settings.get()['behavior.closeToTray'] && useAppStore.getState().trayAvailable) {
    if (hintShown()) void hideToTray();
    else useUi.getState().openDialog('trayHint');
    return;
  }
  void windowOp('window_close');
}

export function acknowledgeTrayHint(): void {
  try {
    localStorage.setItem(TRAY_HINT_KEY, '1');
  } catch {
    // Without storage the hint only shows again next time.
  }
  useUi.getState().closeDialog();
  void hideToTray();
}

export function quit(): void {
  void invoke('exit_app').catch(toast.error);
}
