// The frame's own dialogs, one at a time, the host-key trust dialog, the update dialog when
// this build offers updates, and the generic dialogs stacked above them; also the toast for
// automatic forwards that failed and the update checks.

import { lazy, Suspense } from 'react';
import { AboutDialog } from '../dialogs/AboutDialog';
import { GenericDialogs } from '../dialogs/GenericDialogs';
import { ShortcutsDialog } from '../dialogs/ShortcutsDialog';
import { TrayHintDialog } from '../dialogs/TrayHintDialog';
import { useAppStore } from '../stores/app';
import { useUi } from '../stores/ui';
import { TrustDialog } from '../terminal/TrustDialog';
import { useAutoStartFailureToast } from '../terminal/forwardEvents';
import { useRecordingStoppedToast } from '../recordings/events';
import { UpdateDialog } from '../update/UpdateDialog';
import { useUpdateEffects } from '../update/updates';
import { acknowledgeTrayHint } from './windowActions';

// The larger dialogs are fetched the first time they open, after the first screen.
const HistoryDialog = lazy(() => import('../dialogs/HistoryDialog').then((m) => ({ default: m.HistoryDialog })));
const ForwardDialog = lazy(() => import('../terminal/ForwardDialog').then((m) => ({ default: m.ForwardDialog })));
const RecordingsDialog = lazy(() => import('../recordings/RecordingsDialog').then((m) => ({ default: m.RecordingsDialog })));
const SettingsDialog = lazy(() => import('../settings/dialog/SettingsDialog').then((m) => ({ default: m.SettingsDialog })));

export function FrameDialogs() {
  const dialog = useUi((s) => s.dialog);
  const close = useUi((s) => s.closeDialog);
  const updates = useAppStore((s) => s.updateEnabled);
  useAutoStartFailureToast();
  useRecordingStoppedToast();
  useUpdateEffects(updates);
  return (
    <>
      {dialog === 'about' && <AboutDialog onClose={close} />}
      {dialog === 'shortcuts' && <ShortcutsDialog onClose={close} />}
      <Suspense fallback={null}>
        {dialog === 'history' && <HistoryDialog onClose={close} />}
        {dialog === 'forwards' && <ForwardDialog onClose={close} />}
        {dialog === 'recordings' && <RecordingsDialog onClose={close} />}
        {dialog === 'settings' && <SettingsDialog onClose={close} />}
      </Suspense>
      {dialog === 'trayHint' && <TrayHintDialog onAcknowledge={acknowledgeTrayHint} />}
      {updates && <UpdateDialog />}
      <TrustDialog />
      <GenericDialogs />
    </>
  );
}
