// Notifications stacked at the bottom right. Each one leaves on its own timer: errors
// stay longer because they usually need reading.

import { create } from 'zustand';
import { errorText } from '../ipc/errors';

export type ToastKind = 'error' | 'success' | 'info';

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
}

export const TOAST_MS: Record<ToastKind, number> = { error: 6000, success: 3000, info: 3000 };

interface ToastState {
  toasts: Toast[];
  push: (kind: ToastKind, text: string) => void;
  dismiss: (id: number) => void;
}

let nextId = 1;

export const useToasts = create<ToastState>()((set, get) => ({
  toasts: [],
  push: (kind, text) => {
    const id = nextId++;
    set({ toasts: [...get().toasts, { id, kind, text }] });
    setTimeout(() => get().dismiss(id), TOAST_MS[kind]);
  },
  dismiss: (id) => set({ toasts: get().toasts.filter((t) => t.id !== id) }),
}));

// Failures arrive as the back end's display text or as thrown errors; both show as text.
export const toast = {
  error: (error: unknown) => useToasts.getState().push('error', errorText(error)),
  success: (text: string) => useToasts.getState().push('success', text),
  info: (text: string) => useToasts.getState().push('info', text),
};
