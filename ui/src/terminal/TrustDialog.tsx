// The host-key trust dialog for the pending trust prompt: a first connection shows the
// key to confirm; a key that differs from the recorded one shows both, as a warning.

import { useEffect, useId, useState } from 'react';
import { Modal, ModalHeader } from '../dialogs/Modal';
import { Icon } from '../frame/Icon';
import { useTabs } from '../stores/tabs';
import { writeClipboardText } from './clipboard';
import './terminal.css';

// Long enough to read, short enough not to linger as a stale claim.
const COPIED_MS = 2000;

function CopyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      type="button"
      className="button small"
      onClick={() => {
        void writeClipboardText(text).then(() => setCopied(true));
      }}
    >
      <Icon name="copy" size={13} />
      {copied ? '已复制' : '复制'}
    </button>
  );
}

function Fact({ label, value, copy }: { label: string; value: string; copy?: boolean }) {
  return (
    <div className="trust-fact">
      <dt>{label}</dt>
      <dd>
        <code className="trust-value">{value}</code>
        {copy && <CopyButton text={value} />}
      </dd>
    </div>
  );
}

export function TrustDialog() {
  const prompt = useTabs((s) => s.trustPrompt);
  const trust = useTabs((s) => s.trustHostKey);
  const cancel = useTabs((s) => s.cancelTrust);
  const titleId = useId();
  if (!prompt) return null;
  const endpoint = `${prompt.address}:${prompt.port}`;
  const changed = prompt.storedFingerprint !== undefined;

  return (
    <Modal width={500} labelledBy={titleId} className="trust-dialog" onBackdrop={cancel}>
      <ModalHeader id={titleId} icon={changed ? 'warning' : 'shield'} tone={changed ? 'err' : 'accent'} title={changed ? '主机密钥已变更' : '确认主机身份'} />
      <div className="modal-body">
        {changed ? (
          <p className="banner banner-err">
            <strong>{endpoint}</strong> 提供的密钥与上次记录不一致。可能是服务器重装或轮换密钥， 也可能是中间人攻击 —— 请通过可信渠道核对后再更新。
          </p>
        ) : (
          <p className="banner banner-info">
            这是首次连接 <strong>{endpoint}</strong>。 请确认下面的主机密钥指纹与服务器提供的一致。
          </p>
        )}
        <dl className="trust-facts">
          <Fact label="算法" value={prompt.algo} />
          {changed ? (
            <>
              <Fact label="记录指纹（原）" value={prompt.storedFingerprint!} />
              <Fact label="当前指纹（新）" value={prompt.fingerprint} copy />
            </>
          ) : (
            <Fact label="指纹" value={prompt.fingerprint} copy />
          )}
        </dl>
        {!changed && (
          <p className="banner banner-warn">
            可在服务器上执行 <code className="mono">ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub</code> 核对指纹。确认后该指纹会被记住，以后连接若指纹变化会立即告警。
          </p>
        )}
      </div>
      <footer className="modal-footer">
        <button type="button" className="button" data-autofocus={changed ? true : undefined} onClick={cancel}>
          取消
        </button>
        <button type="button" className={changed ? 'button danger' : 'button primary'} data-autofocus={changed ? undefined : true} onClick={() => void trust()}>
          {changed ? '确认更新并连接' : '信任并连接'}
        </button>
      </footer>
    </Modal>
  );
}
