// The frame's own dialogs, one at a time, and the generic dialogs stacked above them.

import { AboutDialog } from '../dialogs/AboutDialog';
import { GenericDialogs } from '../dialogs/GenericDialogs';
import { HistoryDialog } from '../dialogs/HistoryDialog';
import { ShortcutsDialog } from '../dialogs/ShortcutsDialog';
import { TrayHintDialog } from '../dialogs/TrayHintDialog';
import { useUi } from '../stores/ui';
import { acknowledgeTrayHint } from './windowActions';

export function FrameDialogs() {
  const dialog = useUi((s) => s.dialog);
  const close = useUi((s) => s.closeDialog);
  return (
    <>
      {dialog === 'about' && <AboutDialog onClose={close} />}
      {dialog === 'shortcuts' && <ShortcutsDialog onClose={close} />}
      {dialog === 'history' && <HistoryDialog onClose={close} />}
      {dialog === 'trayHint' && <TrayHintDialog onAcknowledge={acknowledgeTrayHint} />}
      <GenericDialogs />
    </>
  );
}
