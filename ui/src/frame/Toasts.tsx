// The notification stack at the bottom right, above the status bar.

import { Icon, type IconName } from './Icon';
import { useToasts, type ToastKind } from '../stores/toasts';

const ICON: Record<ToastKind, IconName> = { error: 'error', success: 'success', info: 'info' };

export function Toasts() {
  const toasts = useToasts((s) => s.toasts);
  return (
    <div className="toasts" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`toast toast-${t.kind}`} role={t.kind === 'error' ? 'alert' : 'status'}>
          <Icon name={ICON[t.kind]} size={16} className="toast-icon" />
          <span className="toast-text">{t.text}</span>
        </div>
      ))}
    </div>
  );
}
