// The one context menu of the page: opened at the pointer with a list of entries,
// closed by a press outside, Escape, choosing an entry or the window losing focus.

import { create } from 'zustand';
import type { IconName } from './Icon';

export interface MenuItem {
  label: string;
  icon?: IconName;
  // A shortcut hint shown at the right, such as "Ctrl+W".
  hint?: string;
  danger?: boolean;
  disabled?: boolean;
  onSelect: () => void;
}

export interface OpenMenu {
  x: number;
  y: number;
  items: MenuItem[];
}

export const useContextMenu = create<{ menu: OpenMenu | null }>()(() => ({ menu: null }));

export function openContextMenu(x: number, y: number, items: MenuItem[]): void {
  useContextMenu.setState({ menu: { x, y, items } });
}

export function closeContextMenu(): void {
  useContextMenu.setState({ menu: null });
}
