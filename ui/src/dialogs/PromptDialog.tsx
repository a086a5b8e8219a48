// The generic text prompt: a label and one field; Enter submits; a blank entry or a
// failed check or action shows its message in place and keeps the dialog open.

import { useId, useState, type FormEvent } from 'react';
import { errorText } from '../ipc/errors';
import { Modal, ModalHeader } from './Modal';
import { promptProblem, type PromptOptions } from './generic';

export function PromptDialog({ options, settle }: { options: PromptOptions; settle: (done: boolean) => void }) {
  const [value, setValue] = useState(options.initialValue ?? '');
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const titleId = useId();
  const fieldId = useId();
  const cancel = () => {
    if (!busy) settle(false);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const found = promptProblem(options, value);
    setProblem(found);
    if (found) return;
    setBusy(true);
    try {
      await options.onSubmit(value.trim());
      settle(true);
    } catch (error) {
      setProblem(errorText(error));
      setBusy(false);
    }
  };

  return (
    <Modal width={420} labelledBy={titleId} onBackdrop={cancel} onEscape={cancel}>
      <form onSubmit={submit}>
        <ModalHeader id={titleId} title={options.title} />
        <div className="modal-body">
          <label className="field" htmlFor={fieldId}>
            <span className="field-label">{options.label}</span>
            <input
              id={fieldId}
              className={problem ? 'input invalid' : 'input'}
              value={value}
              placeholder={options.placeholder}
              autoComplete="off"
              spellCheck={false}
              data-autofocus
              onChange={(event) => {
                setValue(event.target.value);
                setProblem(null);
              }}
            />
          </label>
          {problem && (
            <p className="field-error" role="alert">
              {problem}
            </p>
          )}
        </div>
        <footer className="modal-footer">
          <button type="button" className="button" onClick={cancel} disabled={busy}>
            取消
          </button>
          <button type="submit" className="button primary" disabled={busy}>
            {busy ? '处理中…' : (options.confirmText ?? '确定')}
          </button>
        </footer>
      </form>
    </Modal>
  );
}
