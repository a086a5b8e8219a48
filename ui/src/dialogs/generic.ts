// The two generic dialogs other parts of the page ask for: a one-field text prompt whose
// action runs inside the dialog (its errors stay there), and a yes/no confirmation.

import { create } from 'zustand';
import type { IconName } from '../frame/Icon';

export interface PromptOptions {
  title: string;
  label: string;
  placeholder?: string;
  initialValue?: string;
  // Default "确定".
  confirmText?: string;
  // A message to show instead of submitting, or null when the value is fine.
  check?: (value: string) => string | null;
  // Gets the trimmed value. A rejection's text is shown in the dialog, which stays open.
  onSubmit: (value: string) => Promise<void> | void;
}

export interface ConfirmOptions {
  title: string;
  message: string;
  icon?: IconName;
  // Default "确定".
  confirmText?: string;
  danger?: boolean;
}

interface Pending<T> {
  id: number;
  options: T;
  settle: (done: boolean) => void;
}

interface GenericDialogs {
  prompt: Pending<PromptOptions> | null;
  confirm: Pending<ConfirmOptions> | null;
}

let serial = 0;

export const useGenericDialogs = create<GenericDialogs>()(() => ({ prompt: null, confirm: null }));

// Shows a request in its slot; one still open there is dismissed first.
function request<K extends keyof GenericDialogs>(slot: K, options: NonNullable<GenericDialogs[K]>['options']): Promise<boolean> {
  useGenericDialogs.getState()[slot]?.settle(false);
  return new Promise((resolve) => {
    const settle = (done: boolean) => {
      useGenericDialogs.setState({ [slot]: null });
      resolve(done);
    };
    useGenericDialogs.setState({ [slot]: { id: ++serial, options, settle } });
  });
}

// Resolves true once the action succeeded, false when the dialog was dismissed.
export function openPrompt(options: PromptOptions): Promise<boolean> {
  return request('prompt', options);
}

export function confirm(options: ConfirmOptions): Promise<boolean> {
  return request('confirm', options);
}

// What the prompt shows instead of submitting, or null to go ahead.
export function promptProblem(options: Pick<PromptOptions, 'label' | 'check'>, value: string): string | null {
  const trimmed = value.trim();
  if (trimmed === '') return `${options.label}不能为空`;
  return options.check?.(trimmed) ?? null;
}
