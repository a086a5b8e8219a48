// The port-forward dialog's entry checks, rows and texts.

import { describe, expect, it } from 'vitest';
import { autoStartFailureText, checkEntry, deleteQuestion, describeForward, forwardRows, type ForwardRule } from './forwards';

const rule = (id: number, localPort: number, autoStart = true): ForwardRule => ({ id, hostId: 1, localPort, remoteHost: 'db', remotePort: 5432, autoStart, kind: 'local' });

describe('checkEntry', () => {
  const cases: [string, string, string, string][] = [
    ['8080', ' 127.0.0.1 ', '80', 'ok 8080 127.0.0.1 80'],
    ['0', 'h', '80', '本地端口无效（1-65535）'],
    ['65536', 'h', '80', '本地端口无效（1-65535）'],
    ['80.5', 'h', '80', '本地端口无效（1-65535）'],
    ['', 'h', '80', '本地端口无效（1-65535）'],
    ['8080', '   ', '80', '远端地址不能为空'],
    ['8080', 'h', 'x', '远端端口无效（1-65535）'],
    [' 1 ', 'h', '65535', 'ok 1 h 65535'],
  ];
  const text = (checked: ReturnType<typeof checkEntry>) =>
    checked.ok ? `ok ${checked.forward.localPort} ${checked.forward.remoteHost} ${checked.forward.remotePort}` : checked.error;
  it.each(cases)('%j %j %j', (localPort, remoteHost, remotePort, outcome) => {
    const checked = checkEntry({ kind: 'local', localPort, remoteHost, remotePort });
    expect(text(checked)).toBe(outcome);
    if (checked.ok) expect(checked.forward.kind).toBe('local');
  });

  // A dynamic forward has no remote end: whatever the hidden fields hold is neither checked nor sent.
  const dynamicCases: [string, string, string, string][] = [
    ['1080', '', 'x', 'ok 1080  0'],
    ['1080', 'db', '22', 'ok 1080  0'],
    ['0', 'db', '22', '本地端口无效（1-65535）'],
  ];
  it.each(dynamicCases)('dynamic %j %j %j', (localPort, remoteHost, remotePort, outcome) => {
    const checked = checkEntry({ kind: 'dynamic', localPort, remoteHost, remotePort });
    expect(text(checked)).toBe(outcome);
    if (checked.ok) expect(checked.forward.kind).toBe('dynamic');
  });

  // A remote forward's address is where the server listens: empty means its loopback.
  const remoteCases: [string, string, string, string][] = [
    ['8080', '', '9000', 'ok 8080  9000'],
    ['8080', ' 0.0.0.0 ', '9000', 'ok 8080 0.0.0.0 9000'],
    ['8080', '', '0', '远端端口无效（1-65535）'],
    ['x', '', '9000', '本地端口无效（1-65535）'],
  ];
  it.each(remoteCases)('remote %j %j %j', (localPort, remoteHost, remotePort, outcome) => {
    const checked = checkEntry({ kind: 'remote', localPort, remoteHost, remotePort });
    expect(text(checked)).toBe(outcome);
    if (checked.ok) expect(checked.forward.kind).toBe('remote');
  });
});

describe('forwardRows', () => {
  it('tells a remote forward from a listener on its local port', () => {
    const remote = { ...rule(3, 8080), remoteHost: '', remotePort: 9000, kind: 'remote' as const };
    const rows = forwardRows([rule(1, 8080), remote], [{ localPort: 8080, remoteHost: '', remotePort: 9000, kind: 'remote' }, { localPort: 8080, remoteHost: '', remotePort: 9001, kind: 'remote' }]);
    expect(rows.rules.map((r) => [r.rule.id, r.running])).toEqual([
      [1, false],
      [3, true],
    ]);
    expect(rows.unsaved.map((f) => f.remotePort)).toEqual([9001]);
  });

  it('sorts rules by local port, marks the listening ones and lists unsaved listeners', () => {
    const rows = forwardRows(
      [rule(1, 9000), rule(2, 3000)],
      [
        { localPort: 9000, remoteHost: 'db', remotePort: 5432, kind: 'local' },
        { localPort: 7000, remoteHost: 'web', remotePort: 80, kind: 'local' },
      ],
    );
    expect(rows.rules.map((r) => [r.rule.localPort, r.running])).toEqual([
      [3000, false],
      [9000, true],
    ]);
    expect(rows.unsaved).toEqual([{ localPort: 7000, remoteHost: 'web', remotePort: 80, kind: 'local' }]);
  });
});

describe('texts', () => {
  it('asks before deleting, and says a running listener stops too', () => {
    expect(deleteQuestion(rule(1, 8080), false)).toBe('确定删除规则「127.0.0.1:8080 → db:5432」？');
    expect(deleteQuestion(rule(1, 8080), true)).toBe('确定删除规则「127.0.0.1:8080 → db:5432」？ 正在运行的监听也会一并停止。');
    expect(deleteQuestion({ ...rule(1, 1080), remoteHost: '', remotePort: 0, kind: 'dynamic' }, false)).toBe('确定删除规则「127.0.0.1:1080 → SOCKS 动态转发」？');
  });

  it('writes a remote forward from the server to here', () => {
    expect(describeForward({ localPort: 8080, remoteHost: '', remotePort: 9000, kind: 'remote' })).toBe('服务器 localhost:9000 → 127.0.0.1:8080');
    expect(deleteQuestion({ ...rule(1, 8080), remoteHost: '0.0.0.0', remotePort: 9000, kind: 'remote' }, true)).toBe(
      '确定删除规则「服务器 0.0.0.0:9000 → 127.0.0.1:8080」？ 正在运行的监听也会一并停止。',
    );
  });

  const failure = (localPort: number, remoteHost: string, remotePort: number, kind = 'local') => ({ localPort, remoteHost, remotePort, kind, message: '连接错误: x' });
  const cases: [string, unknown, string | null][] = [
    ['two failures', { sessionId: 's', failures: [failure(8080, 'db', 5432), failure(9000, '10.0.0.2', 80)] }, '自动转发启动失败（2 项）：8080 → db:5432、9000 → 10.0.0.2:80。可在端口转发面板查看详情或更换本地端口。'],
    ['a dynamic forward', { sessionId: 's', failures: [failure(1080, '', 0, 'dynamic')] }, '自动转发启动失败（1 项）：1080 → SOCKS 动态转发。可在端口转发面板查看详情或更换本地端口。'],
    ['a remote forward', { sessionId: 's', failures: [failure(8080, '', 9000, 'remote')] }, '自动转发启动失败（1 项）：服务器 localhost:9000 → 127.0.0.1:8080。可在端口转发面板查看详情或更换本地端口。'],
    ['empty list', { sessionId: 's', failures: [] }, null],
    ['no list', { sessionId: 's' }, null],
    ['no payload', null, null],
  ];
  it.each(cases)('auto-start failure toast: %s', (_name, payload, text) => expect(autoStartFailureText(payload)).toBe(text));
});
