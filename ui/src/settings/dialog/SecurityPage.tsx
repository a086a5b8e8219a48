// The "安全与诊断" page: window behaviour, the update card when updates are offered,
// command history and the trusted host keys.

import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { invoke } from '../../ipc/invoke';
import { useAppStore } from '../../stores/app';
import { UpdateCard } from '../../update/UpdateCard';
import { Card, ResetButton } from './controls';
import { pageKeys } from './draft';
import { createKnownHostsStore } from './knownHosts';
import { SwitchRow } from './rows';
import type { PageProps } from './types';

function KnownHosts() {
  const [store] = useState(() => createKnownHostsStore(invoke));
  const { hosts, loading, error, refresh, remove } = useStore(store);
  useEffect(() => void refresh(), [refresh]);
  return (
    <>
      <p className="settings-row-note">首次连接确认过的主机指纹。删除后下次连接会重新询问是否信任。</p>
      <div className="known-hosts" data-testid="known-hosts">
        {hosts === null && loading && <div className="list-empty">正在读取…</div>}
        {hosts?.length === 0 && <div className="list-empty">暂无已信任的主机</div>}
        {hosts !== null && hosts.length > 0 && (
          <table>
            <thead>
              <tr>
                <th>主机</th>
                <th>算法</th>
                <th>指纹</th>
                <th aria-hidden="true" />
              </tr>
            </thead>
            <tbody>
              {hosts.map((h) => (
                <tr key={h.id}>
                  <td className="mono">{`${h.host}:${h.port}`}</td>
                  <td className="mono">{h.algo}</td>
                  <td className="mono known-fingerprint">{h.fingerprint}</td>
                  <td>
                    <button type="button" className="button danger" onClick={() => void remove(h.id)}>
                      删除
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
      {error && <p className="field-error">{error}</p>}
      <div>
        <button type="button" className="button" disabled={loading} onClick={() => void refresh()}>
          刷新列表
        </button>
      </div>
    </>
  );
}

export function SecurityPage(page: PageProps) {
  const updates = useAppStore((s) => s.updateEnabled);
  return (
    <>
      <Card title="窗口行为">
        <SwitchRow page={page} path="behavior.closeToTray" label="关闭窗口时最小化到托盘" note="SSH 会话保留在后台。托盘单击可恢复窗口；右键托盘或按 Ctrl+Q 可真正退出" />
      </Card>
      {updates && <UpdateCard />}
      <Card title="命令历史">
        <SwitchRow page={page} path="history.enabled" label="记录命令历史" note="关闭后新命令不再写入历史，已有记录保留" />
      </Card>
      <Card title="已知主机">
        <KnownHosts />
      </Card>
      <ResetButton onReset={() => page.reset(pageKeys('security'))} />
    </>
  );
}
