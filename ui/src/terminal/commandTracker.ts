// Rebuilds the command lines the user types, from the keystrokes alone, for the command
// history. A line is only recorded while its text is known for certain (no cursor keys,
// history recall or completion), and the line typed after a password prompt never is.

const PASSWORD_PROGRAMS = new Set(['sudo', 'su', 'passwd', 'login', 'ssh', 'mysql', 'psql', 'redis-cli']);

export function needsPasswordNext(command: string): boolean {
  const words = command.trim().toLowerCase().split(/\s+/);
  const first = words[0] ?? '';
  if (PASSWORD_PROGRAMS.has(first)) return true;
  return first === 'env' && words.length > 1 && PASSWORD_PROGRAMS.has(words[words.length - 1]!);
}

function dropLastChar(text: string): string {
  return Array.from(text).slice(0, -1).join('');
}

function dropLastWord(text: string): string {
  return text.replace(/\S*\s*$/u, '');
}

// Where the tracker is inside a control sequence that arrived with the input.
type Escape = 'none' | 'start' | 'csi' | 'osc' | 'oscEsc';

export class CommandTracker {
  private line = '';
  private trusted = true;
  private lastRecorded: string | null = null;
  private awaitingPassword = false;
  private escape: Escape = 'none';
  private afterCr = false;

  // Returns the last command that this input completed, or null.
  feed(input: string): string | null {
    let reported: string | null = null;
    for (const ch of input) {
      const recorded = this.step(ch);
      if (recorded !== null) reported = recorded;
    }
    return reported;
  }

  private step(ch: string): string | null {
    if (this.escape !== 'none') {
      this.skipEscape(ch);
      return null;
    }
    const code = ch.codePointAt(0)!;
    const lineFeedOfCrLf = this.afterCr && code === 10;
    this.afterCr = code === 13;
    // CR LF is one Enter; a second line end would clear the password flag for nothing.
    if (lineFeedOfCrLf) return null;
    if (code === 13 || code === 10) return this.endLine();
    if (code === 27) {
      this.escape = 'start';
      this.trusted = false;
    } else if (code === 127) {
      this.line = dropLastChar(this.line);
    } else if (code === 21 || code === 4) {
      this.line = '';
    } else if (code === 23) {
      this.line = dropLastWord(this.line);
    } else if (code === 3) {
      this.line = '';
      this.awaitingPassword = false;
    } else if (code < 32) {
      this.trusted = false;
    } else {
      this.line += ch;
    }
    return null;
  }

  private skipEscape(ch: string): void {
    const code = ch.codePointAt(0)!;
    switch (this.escape) {
      case 'start':
        this.escape = ch === '[' ? 'csi' : ch === ']' ? 'osc' : 'none';
        return;
      case 'csi':
        if (code >= 64 && code <= 126) this.escape = 'none';
        return;
      case 'osc':
        if (code === 7) this.escape = 'none';
        else if (code === 27) this.escape = 'oscEsc';
        return;
      case 'oscEsc':
        this.escape = ch === '\\' || code === 7 ? 'none' : code === 27 ? 'oscEsc' : 'osc';
        return;
      case 'none':
        return;
    }
  }

  private endLine(): string | null {
    const text = this.line.trim();
    const trusted = this.trusted;
    this.line = '';
    this.trusted = true;
    if (!trusted) return null;
    if (text === '') {
      this.awaitingPassword = false;
      return null;
    }
    if (this.awaitingPassword) {
      this.awaitingPassword = false;
      this.lastRecorded = null;
      return null;
    }
    if (text === this.lastRecorded) return null;
    this.lastRecorded = text;
    this.awaitingPassword = needsPasswordNext(text);
    return text;
  }
}
