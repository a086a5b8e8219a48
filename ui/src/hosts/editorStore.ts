// Which host the editor dialog is open for: none, a new host (perhaps preset to a
// group), or a saved host. Each opening gets a fresh serial so the form starts anew.

import { create } from 'zustand';

export interface EditorTarget {
  serial: number;
  hostId: number | null;
  groupId: number | null;
}

interface EditorState {
  target: EditorTarget | null;
}

let serial = 0;

export const useHostEditor = create<EditorState>()(() => ({ target: null }));

export function openHostEditor(hostId: number | null, groupId: number | null = null): void {
  useHostEditor.setState({ target: { serial: ++serial, hostId, groupId } });
}

export function closeHostEditor(): void {
  useHostEditor.setState({ target: null });
}
