// The port-forward dialog's rules without the page: checking the entry row, pairing the
// host's saved rules with the session's running listeners, and the texts built from them.

import { isRecord } from '../core/json';

// A local forward relays to one fixed remote end; a dynamic one is a SOCKS server whose
// clients name their own (its remote end is then '' and 0). A remote one goes the other
// way: the server listens on remoteHost:remotePort ('' being its loopback) and relays to
// 127.0.0.1:localPort here.
export type ForwardKind = 'local' | 'dynamic' | 'remote';

export const FORWARD_KINDS: readonly (readonly [ForwardKind, string])[] = [
  ['local', '本地转发'],
  ['remote', '远程转发'],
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
  // A remote forward's address is where the server listens; none means its loopback.
  if (remoteHost === '' && entry.kind === 'local') return { ok: false, error: '远端地址不能为空' };
  const remotePort = parsePort(entry.remotePort);
  if (remotePort === null) return { ok: false, error: '远端端口无效（1-65535）' };
  return { ok: true, forward: { localPort, remoteHost, remotePort, kind: entry.kind } };
}

// What names a running forward in its session: the local port it listens on, or for a
// remote one the server's port (its local port is only where it relays to).
export function forwardKey(f: Pick<RunningForward, 'localPort' | 'remotePort' | 'kind'>): string {
  return f.kind === 'remote' ? `remote:${f.remotePort}` : `listen:${f.localPort}`;
}

export interface ForwardRows {
  rules: { rule: ForwardRule; running: boolean }[];
  // Listening without a saved rule of the same local port.
  unsaved: RunningForward[];
}

export function forwardRows(rules: ForwardRule[], running: RunningForward[]): ForwardRows {
  const live = new Set(running.map(forwardKey));
  const saved = new Set(rules.map(forwardKey));
  return {
    rules: [...rules].sort((a, b) => a.localPort - b.localPort).map((rule) => ({ rule, running: live.has(forwardKey(rule)) })),
    unsaved: running.filter((f) => !saved.has(forwardKey(f))),
  };
}

// Where the forward leads: the remote end, or the SOCKS server a dynamic one is.
export function forwardTarget(f: Pick<RunningForward, 'remoteHost' | 'remotePort' | 'kind'>): string {
  return f.kind === 'dynamic' ? 'SOCKS 动态转发' : `${f.remoteHost}:${f.remotePort}`;
}

// The server's end of a remote forward.
export function serverEnd(f: Pick<RunningForward, 'remoteHost' | 'remotePort'>): string {
  return `服务器 ${f.remoteHost || 'localhost'}:${f.remotePort}`;
}

// The two ends in the order the connections go.
export function forwardEnds(f: RunningForward): [string, string] {
  const local = `127.0.0.1:${f.localPort}`;
  return f.kind === 'remote' ? [serverEnd(f), local] : [local, forwardTarget(f)];
}

export function describeForward(f: RunningForward): string {
  return forwardEnds(f).join(' → ');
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
  const list = failures.filter(isFailure).map((f) => (f.kind === 'remote' ? describeForward(f) : `${f.localPort} → ${forwardTarget(f)}`));
  return `自动转发启动失败（${failures.length} 项）：${list.join('、')}。可在端口转发面板查看详情或更换本地端口。`;
}
