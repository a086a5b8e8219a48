// Reading and writing the clipboard from the terminal. Each way can be refused (no native
// clipboard when serving, no permission in the browser), so each falls back to the next.

import { invoke } from '../ipc/invoke';

function withHiddenField<T>(prepare: (field: HTMLTextAreaElement) => void, act: (field: HTMLTextAreaElement) => T): T {
  const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const field = document.createElement('textarea');
  field.setAttribute('aria-hidden', 'true');
  field.style.cssText = 'position:fixed;left:-9999px;top:0;width:1px;height:1px;opacity:0';
  prepare(field);
  document.body.appendChild(field);
  try {
    field.focus();
    field.select();
    return act(field);
  } finally {
    field.remove();
    previous?.focus();
  }
}

// The clipboard's text, or the empty text when nothing could read it.
export async function readClipboardText(): Promise<string> {
  try {
    const text = await invoke('read_clipboard_text');
    if (typeof text === 'string') return text;
  } catch {
    // Falls through to the browser.
  }
  try {
    return await navigator.clipboard.readText();
  } catch {
    // Falls through to the paste command.
  }
  try {
    return withHiddenField(
      () => {},
      (field) => (document.execCommand('paste') ? field.value : ''),
    );
  } catch {
    return '';
  }
}

export async function writeClipboardText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // Falls through to the copy command.
  }
  try {
    withHiddenField(
      (field) => {
        field.value = text;
        field.readOnly = true;
      },
      () => document.execCommand('copy'),
    );
  } catch {
    // Copying is best effort; the selection stays for another try.
  }
}
