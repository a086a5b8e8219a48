// The output stream as the view sees it: frames in, what reaches the widget and the tab
// out, and how many bytes are acknowledged when, visible and hidden.

import { describe, expect, it } from 'vitest';
import { Acknowledger, OutputStream, decodeFrame } from './stream';

const enc = new TextEncoder();
const data = (text: string) => Uint8Array.of(0, ...enc.encode(text));
const notice = (json: string) => Uint8Array.of(2, ...enc.encode(json));
const END = Uint8Array.of(1);

function harness(hidden = false) {
  const log: string[] = [];
  const acks: number[] = [];
  const pending: (() => void)[] = [];
  let isHidden = hidden;
  const stream = new OutputStream({
    write: (chunk, processed) => {
      log.push(`write ${typeof chunk === 'string' ? JSON.stringify(chunk) : JSON.stringify(new TextDecoder().decode(chunk))}`);
      if (processed) pending.push(processed);
    },
    status: (status, message) => log.push(message === undefined ? `status ${status}` : `status ${status} ${message}`),
    notice: (n) => log.push(`notice ${n.state}`),
    cwdChanged: (path) => log.push(`cwd ${path}`),
    setInput: (enabled) => log.push(`input ${enabled}`),
    ack: (bytes) => acks.push(bytes),
    hidden: () => isHidden,
  });
  const renderAll = () => pending.splice(0).forEach((done) => done());
  return { stream, log, acks, renderAll, setHidden: (h: boolean) => (isHidden = h) };
}

describe('OutputStream', () => {
  const cases: [string, Uint8Array[], string[]][] = [
    ['data goes to the widget after the directory parser', [data('\x1b]7;/srv\x07$ ')], ['cwd /srv', 'write "\\u001b]7;/srv\\u0007$ "']],
    ['empty frames and unknown kinds are ignored', [new Uint8Array(0), Uint8Array.of(9, 1), Uint8Array.of(0)], []],
    ['end frame closes with a line', [END], ['input false', 'status closed', 'write "\\r\\n[连接已关闭]"']],
    [
      'reconnecting with its message, then reconnected',
      [notice('{"state":"reconnecting","message":"连接已断开（链路中断），正在尝试重连"}'), notice('{"state":"reconnecting","attempt":1,"delayMs":2000,"message":"第 1 次重连将在 2 秒后开始"}'), notice('{"state":"reconnected"}')],
      [
        'notice reconnecting', 'write "\\r\\n\\u001b[33m[连接已断开（链路中断），正在尝试重连]\\u001b[0m"', 'input false', 'status reconnecting 连接已断开（链路中断），正在尝试重连',
        'notice reconnecting', 'write "\\r\\n\\u001b[33m[第 1 次重连将在 2 秒后开始]\\u001b[0m"', 'input false', 'status reconnecting 第 1 次重连将在 2 秒后开始',
        'notice reconnected', 'write "\\r\\n\\u001b[32m[已重新连接]\\u001b[0m\\r\\n"', 'input true', 'status connected',
      ],
    ],
    ['reconnecting without a message uses the default', [notice('{"state":"reconnecting"}')], ['notice reconnecting', 'write "\\r\\n\\u001b[33m[连接已断开，正在尝试重连]\\u001b[0m"', 'input false', 'status reconnecting 连接已断开，正在尝试重连']],
    [
      'disconnected then end adds no closed line',
      [notice('{"state":"disconnected","message":"重连失败，已放弃重试"}'), END],
      ['notice disconnected', 'write "\\r\\n\\u001b[31m[重连失败，已放弃重试]\\u001b[0m"', 'input false', 'status failed 重连失败，已放弃重试', 'input false'],
    ],
    [
      'closed writes nothing, then end adds nothing',
      [data('\r\n[进程已退出，状态码 3]\r\n'), notice('{"state":"closed","message":"远端 shell 已退出（状态码 3）"}'), END],
      ['write "\\r\\n[进程已退出，状态码 3]\\r\\n"', 'notice closed', 'input false', 'status closed 远端 shell 已退出（状态码 3）', 'input false'],
    ],
    ['notices that are not objects with a state are ignored', [notice('"closed"'), notice('{"message":"x"}'), notice('{bad')], []],
    ['an unknown state is passed on and does nothing else', [notice('{"state":"sleeping"}')], ['notice sleeping']],
  ];
  it.each(cases)('%s', (_name, frames, log) => {
    const h = harness();
    for (const frame of frames) h.stream.receive(frame);
    expect(h.log).toEqual(log);
  });

  it('ignores frames after it was stopped', () => {
    const h = harness();
    h.stream.stop();
    h.stream.receive(data('late'));
    h.stream.receive(END);
    expect(h.log).toEqual([]);
  });

  it('acknowledges payload bytes once the widget processed them, without the type byte', () => {
    const h = harness();
    h.stream.receive(data('héllo'));
    h.stream.receive(data('x'));
    h.stream.receive(END);
    expect(h.acks).toEqual([]);
    h.renderAll();
    expect(h.acks).toEqual([6, 1]);
  });

  it('acknowledges on receipt while hidden, and what it owes when the page hides', () => {
    const h = harness();
    h.stream.receive(data('abc'));
    h.stream.receive(data('de'));
    h.setHidden(true);
    h.stream.pageHidden();
    h.stream.receive(data('fghi'));
    expect(h.acks).toEqual([5, 4]);
    h.renderAll();
    expect(h.acks).toEqual([5, 4]);
  });
});

describe('Acknowledger', () => {
  it('counts a frame processed after the page hid only once', () => {
    const acks: number[] = [];
    const acker = new Acknowledger((n) => acks.push(n), () => false);
    const first = acker.received(10)!;
    const second = acker.received(20)!;
    first();
    acker.pageHidden();
    second();
    acker.pageHidden();
    expect(acks).toEqual([10, 20]);
  });
});

describe('decodeFrame', () => {
  it('keeps optional notice fields of the right type only', () => {
    expect(decodeFrame(notice('{"state":"reconnecting","attempt":2,"delayMs":"4000","message":7}'))).toEqual({
      kind: 'notice',
      notice: { state: 'reconnecting', attempt: 2 },
    });
  });
});
