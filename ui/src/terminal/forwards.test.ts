// The port-forward dialog's entry checks, rows and texts.

import { describe, expect, it } from 'vitest';
import { autoStartFailureText, checkEntry, deleteQuestion, forwardRows, type ForwardRule } from './forwards';

const rule = (id: number, localPort: number, autoStart = true): ForwardRule => ({ id, hostId: 1, localPort, remoteHost: 'db', remotePort: 5432, autoStart });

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
  it.each(cases)('%j %j %j', (localPort, remoteHost, remotePort, outcome) => {
    const checked = checkEntry({ localPort, remoteHost, remotePort });
    const text = checked.ok ? `ok ${checked.forward.localPort} ${checked.forward.remoteHost} ${checked.forward.remotePort}` : checked.error;
    expect(text).toBe(outcome);
  });
});

describe('forwardRows', () => {
  it('sorts rules by local port, marks the listening ones and lists unsaved listeners', () => {
    const rows = forwardRows(
      [rule(1, 9000), rule(2, 3000)],
      [
        { localPort: 9000, remoteHost: 'db', remotePort: 5432 },
        { localPort: 7000, remoteHost: 'web', remotePort: 80 },
      ],
    );
    expect(rows.rules.map((r) => [r.rule.localPort, r.running])).toEqual([
      [3000, false],
      [9000, true],
    ]);
    expect(rows.unsaved).toEqual([{ localPort: 7000, remoteHost: 'web', remotePort: 80 }]);
  });
});

describe('texts', () => {
  it('asks before deleting, and says a running listener stops too', () => {
    expect(deleteQuestion(rule(1, 8080), false)).toBe('确定删除规则「127.0.0.1:8080 → db:5432」？');
    expect(deleteQuestion(rule(1, 8080), true)).toBe('确定删除规则「127.0.0.1:8080 → db:5432」？ 正在运行的监听也会一并停止。');
  });

  const failure = (localPort: number, remoteHost: string, remotePort: number) => ({ localPort, remoteHost, remotePort, message: '连接错误: x' });
  const cases: [string, unknown, string | null][] = [
    ['two failures', { sessionId: 's', failures: [failure(8080, 'db', 5432), failure(9000, '10.0.0.2', 80)] }, '自动转发启动失败（2 项）：8080 → db:5432、9000 → 10.0.0.2:80。可在端口转发面板查看详情或更换本地端口。'],
    ['empty list', { sessionId: 's', failures: [] }, null],
    ['no list', { sessionId: 's' }, null],
    ['no payload', null, null],
  ];
  it.each(cases)('auto-start failure toast: %s', (_name, payload, text) => expect(autoStartFailureText(payload)).toBe(text));
});
