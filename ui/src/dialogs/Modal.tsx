// The common modal: a dimmed, blurred backdrop over the page, focus moved in on open,
// Tab and Shift+Tab cycling inside, and focus handed back to where it was on close.

import { useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Icon, type IconName } from '../frame/Icon';

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

export interface ModalProps {
  width: number;
  label?: string;
  labelledBy?: string;
  className?: string;
  // Absent: a press on the backdrop does nothing.
  onBackdrop?: () => void;
  // Absent: Escape does nothing.
  onEscape?: () => void;
  children: ReactNode;
}

export function Modal({ width, label, labelledBy, className, onBackdrop, onEscape, children }: ModalProps) {
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const el = box.current!;
    const first = el.querySelector<HTMLElement>('[data-autofocus]') ?? focusables(el)[0] ?? el;
    first.focus();
    return () => {
      if (previous?.isConnected) previous.focus();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    // A control inside that used the key (a code editor's Tab or Escape) keeps it.
    if (event.defaultPrevented) return;
    if (event.key === 'Escape') {
      // Only the innermost dialog reacts; React passes the key on through portals.
      event.stopPropagation();
      onEscape?.();
      return;
    }
    if (event.key !== 'Tab') return;
    event.stopPropagation();
    const items = focusables(box.current!);
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const index = items.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey ? (index <= 0 ? items.length - 1 : index - 1) : index >= items.length - 1 ? 0 : index + 1;
    event.preventDefault();
    items[next]!.focus();
  };

  return createPortal(
    <div
      className="modal-backdrop"
      onPointerDown={(event) => {
        if (event.target === event.currentTarget) onBackdrop?.();
      }}
    >
      <div
        ref={box}
        className={className ? `modal ${className}` : 'modal'}
        style={{ width }}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        aria-labelledby={labelledBy}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}

export function ModalHeader({ id, icon, title, tone, onClose }: { id?: string; icon?: IconName; title: string; tone?: 'warn' | 'err' | 'accent'; onClose?: () => void }) {
  return (
    <header className="modal-header">
      {icon && (
        <span className={`modal-icon tone-${tone ?? 'accent'}`}>
          <Icon name={icon} size={17} />
        </span>
      )}
      <h2 id={id} className="modal-title">
        {title}
      </h2>
      {onClose && (
        <button type="button" className="icon-button modal-close" aria-label="关闭" onClick={onClose}>
          <Icon name="close" size={15} />
        </button>
      )}
    </header>
  );
}
