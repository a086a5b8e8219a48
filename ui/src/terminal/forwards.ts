// The port-forward dialog's rules without the page: checking the entry row, pairing the
// host's saved rules with the session's running listeners, and the texts built from them.

import { isRecord } from '../core/json';

// A local forward relays to one fixed remote end; a dynamic one is a SOCKS server whose
// clients name their own (its remote end is then '' and 0).
export type ForwardKind = 'local' | 'dynamic';

export const FORWARD_KINDS: readonly (readonly [ForwardKind, string])[] = [
  ['local', '本地转发'],
  ['dynamic', '动态转发（SOCKS）'],
];

export interface ForwardRule {
  id: number;
  hostId: number;
  localPort: number;
  remoteHost: string;
  remotePort: number;
  autoStart: boolean;
  kind: ForwardKind;
}

export interface RunningForward {
  localPort: number;
  remoteHost: string;
  remotePort: number;
  kind: ForwardKind;
}

export interface ForwardFailure extends RunningForward {
  message: string;
}

export interface ForwardEntry {
  kind: ForwardKind;
  localPort: string;
  remoteHost: string;
  remotePort: string;
}

export type CheckedEntry = { ok: true; forward: RunningForward } | { ok: false; error: string };

export function parsePort(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d{1,5}$/.test(trimmed)) return null;
  const port = Number(trimmed);
  return port >= 1 && port <= 65535 ? port : null;
}

export function checkEntry(entry: ForwardEntry): CheckedEntry {
  const localPort = parsePort(entry.localPort);
  if (localPort === null) return { ok: false, error: '本地端口无效（1-65535）' };
  if (entry.kind === 'dynamic') return { ok: true, forward: { localPort, remoteHost: '', remotePort: 0, kind: 'dynamic' } };
  const remoteHost = entry.remoteHost.trim();
  if (remoteHost === '') return { ok: false, error: '远端地址不能为空' };
  const remotePort = parsePort(entry.remotePort);
  if (remotePort === null) return { ok: false, error: '远端端口无效（1-65535）' };
  return { ok: true, forward: { localPort, remoteHost, remotePort, kind: 'local' } };
}

export interface ForwardRows {
  rules: { rule: ForwardRule; running: boolean }[];
  // Listening without a saved rule of the same local port.
  unsaved: RunningForward[];
}

export function forwardRows(rules: ForwardRule[], running: RunningForward[]): ForwardRows {
  const listening = new Set(running.map((f) => f.localPort));
  const saved = new Set(rules.map((r) => r.localPort));
  return {
    rules: [...rules].sort((a, b) => a.localPort - b.localPort).map((rule) => ({ rule, running: listening.has(rule.localPort) })),
    unsaved: running.filter((f) => !saved.has(f.localPort)),
  };
}

// Where the forward leads: the remote end, or the SOCKS server a dynamic one is.
export function forwardTarget(f: Pick<RunningForward, 'remoteHost' | 'remotePort' | 'kind'>): string {
  return f.kind === 'dynamic' ? 'SOCKS 动态转发' : `${f.remoteHost}:${f.remotePort}`;
}

export function describeForward(f: RunningForward): string {
  return `127.0.0.1:${f.localPort} → ${forwardTarget(f)}`;
}

export function deleteQuestion(rule: ForwardRule, running: boolean): string {
  const question = `确定删除规则「${describeForward(rule)}」？`;
  return running ? `${question} 正在运行的监听也会一并停止。` : question;
}

function isFailure(value: unknown): value is ForwardFailure {
  return isRecord(value) && typeof value.localPort === 'number' && typeof value.remoteHost === 'string' && typeof value.remotePort === 'number';
}

// The toast for the automatic-start event, or null when it lists no failure.
export function autoStartFailureText(payload: unknown): string | null {
  const failures = (payload as { failures?: unknown } | null)?.failures;
  if (!Array.isArray(failures) || failures.length === 0) return null;
  const list = failures.filter(isFailure).map((f) => `${f.localPort} → ${forwardTarget(f)}`);
  return `自动转发启动失败（${failures.length} 项）：${list.join('、')}。可在端口转发面板查看详情或更换本地端口。`;
}
