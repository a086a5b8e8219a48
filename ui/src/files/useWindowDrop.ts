// Drops from the desktop shell's window: the overlay shows while the pointer is over the
// expanded, connected panel, and a drop there uploads the paths to the shown folder.

import { useEffect, useState, type RefObject } from 'react';
import { listen } from '../ipc/events';
import { useAppStore } from '../stores/app';
import { uploadPaths } from './actions';
import { insideRect, type DropPoint } from './drop';

export function useWindowDrop(panel: RefObject<HTMLElement | null>, active: boolean): boolean {
  const windowEvents = useAppStore((s) => s.capabilities.window);
  const [over, setOver] = useState(false);
  useEffect(() => {
    if (!windowEvents || !active) return;
    const inside = (p: DropPoint) => {
      const el = panel.current;
      return el !== null && insideRect(p, window.devicePixelRatio, el.getBoundingClientRect());
    };
    const stops = [
      listen('window://drag-enter', (p) => setOver(inside(p))),
      listen('window://drag-over', (p) => setOver(inside(p))),
      listen('window://drag-leave', () => setOver(false)),
      listen('window://drag-drop', (p) => {
        setOver(false);
        if (inside(p)) void uploadPaths(p.paths);
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [windowEvents, active, panel]);
  return over && active;
}
