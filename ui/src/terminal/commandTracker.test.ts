// The command tracker fed keystroke chunks as the widget hands them over: what gets
// recorded, password lines, untrusted lines and the line-editing keys.

import { describe, expect, it } from 'vitest';
import { CommandTracker, needsPasswordNext } from './commandTracker';

// Feeds each chunk and collects what each one reported.
function run(chunks: string[]): (string | null)[] {
  const tracker = new CommandTracker();
  return chunks.map((chunk) => tracker.feed(chunk));
}

const recorded = (chunks: string[]) => run(chunks).filter((c) => c !== null);

describe('CommandTracker', () => {
  const cases: [string, string[], string[]][] = [
    ['typed line', [...'ls -la', '\r'], ['ls -la']],
    ['trimmed', ['  df -h  \r'], ['df -h']],
    ['sudo then password records only the first line', ['sudo apt update\r', 'hunter2\r', 'ls\r'], ['sudo apt update', 'ls']],
    ['password after a blank line is recorded', ['su\r', '\r', 'echo x\r'], ['su', 'echo x']],
    ['Ctrl+C clears the password flag', ['ssh host\r', '\x03', 'whoami\r'], ['ssh host', 'whoami']],
    ['CR LF is one Enter, the password still awaited', ['sudo -i\r\n', 'secret\r\n'], ['sudo -i']],
    ['Up then Enter records nothing', ['git status', '\x1b[A', '\r'], []],
    ['the line after an untrusted one is trusted again', ['x\x1b[D\r', 'pwd\r'], ['pwd']],
    ['Tab makes the line untrusted', ['cd /va\t\r'], []],
    ['OSC in the input is skipped, line untrusted', ['\x1b]52;c;?\x07ls\r'], []],
    ['same command twice in a row recorded once', ['ls\r', 'ls\r', 'pwd\r', 'ls\r'], ['ls', 'pwd', 'ls']],
    ['a repeat after a password line is recorded again', ['ssh h\r', 'pw\r', 'ssh h\r'], ['ssh h', 'ssh h']],
    ['DEL removes the last character', ['lsx\x7f\r'], ['ls']],
    ['DEL removes a whole astral character', ['echo 😀\x7f\x7fa\r'], ['echoa']],
    ['Ctrl+U clears the line', ['rm -rf /\x15echo ok\r'], ['echo ok']],
    ['Ctrl+W removes the last word and spaces after it', ['echo one two  \x17three\r'], ['echo one three']],
    ['Ctrl+D clears the line', ['abc\x04pwd\r'], ['pwd']],
    ['blank line records nothing', ['   \r'], []],
  ];
  it.each(cases)('%s', (_name, chunks, commands) => expect(recorded(chunks)).toEqual(commands));

  it('reports only the last command of a chunk that completes several lines', () => {
    expect(run(['a\rb\rc\r'])).toEqual(['c']);
  });
});

describe('needsPasswordNext', () => {
  const cases: [string, boolean][] = [
    ['sudo apt update', true],
    ['SU -', true],
    ['passwd', true],
    ['ssh user@host', true],
    ['mysql -u root -p', true],
    ['redis-cli -a', true],
    ['env FOO=1 psql', true],
    ['env FOO=1 psql db', false],
    ['env', false],
    ['ls', false],
    ['echo sudo', false],
  ];
  it.each(cases)('%j', (command, needs) => expect(needsPasswordNext(command)).toBe(needs));
});
