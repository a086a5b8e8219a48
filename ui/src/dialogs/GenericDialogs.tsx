// Mounts whichever generic dialogs are open; the prompt under the confirmation.

import { ConfirmDialog } from './ConfirmDialog';
import { PromptDialog } from './PromptDialog';
import { useGenericDialogs } from './generic';

export function GenericDialogs() {
  const prompt = useGenericDialogs((s) => s.prompt);
  const confirm = useGenericDialogs((s) => s.confirm);
  return (
    <>
      {prompt && <PromptDialog key={prompt.id} options={prompt.options} settle={prompt.settle} />}
      {confirm && <ConfirmDialog key={confirm.id} options={confirm.options} settle={confirm.settle} />}
    </>
  );
}
