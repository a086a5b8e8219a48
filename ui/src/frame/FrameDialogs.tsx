// The frame's own dialogs, one at a time, the host-key trust dialog, the update dialog when
// this build offers updates, and the generic dialogs stacked above them; also the toast for
// automatic forwards that failed and the update checks.

import { AboutDialog } from '../dialogs/AboutDialog';
import { GenericDialogs } from '../dialogs/GenericDialogs';
import { HistoryDialog } from '../dialogs/HistoryDialog';
import { ShortcutsDialog } from '../dialogs/ShortcutsDialog';
import { TrayHintDialog } from '../dialogs/TrayHintDialog';
import { SettingsDialog } from '../settings/dialog/SettingsDialog';
import { useAppStore } from '../stores/app';
import { useUi } from '../stores/ui';
import { ForwardDialog } from '../terminal/ForwardDialog';
import { TrustDialog } from '../terminal/TrustDialog';
import { useAutoStartFailureToast } from '../terminal/forwardEvents';
import { UpdateDialog } from '../update/UpdateDialog';
import { useUpdateEffects } from '../update/updates';
import { acknowledgeTrayHint } from './windowActions';

export function FrameDialogs() {
  const dialog = useUi((s) => s.dialog);
  const close = useUi((s) => s.closeDialog);
  const updates = useAppStore((s) => s.updateEnabled);
  useAutoStartFailureToast();
  useUpdateEffects(updates);
  return (
    <>
      {dialog === 'about' && <AboutDialog onClose={close} />}
      {dialog === 'shortcuts' && <ShortcutsDialog onClose={close} />}
      {dialog === 'history' && <HistoryDialog onClose={close} />}
      {dialog === 'forwards' && <ForwardDialog onClose={close} />}
      {dialog === 'settings' && <SettingsDialog onClose={close} />}
      {dialog === 'trayHint' && <TrayHintDialog onAcknowledge={acknowledgeTrayHint} />}
      {updates && <UpdateDialog />}
      <TrustDialog />
      <GenericDialogs />
    </>
  );
}
