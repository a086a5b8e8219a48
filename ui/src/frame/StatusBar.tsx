// The status bar: for the active tab its state, endpoint, disk, message, rates and host
// metrics; without one the library's counts; always the session count and terminal type.

import { useState } from 'react';
import { useSettings } from '../settings';
import { useHosts } from '../stores/hosts';
import { statusView, type Tab } from '../stores/tabList';
import { useActiveTab, useTabs } from '../stores/tabs';
import { chooseMount, formatKb, formatRate, formatUptime, type Mount } from './format';
import { Icon } from './Icon';
import { useCurrentUser, useDiskUsage, useTraffic } from './sessionPolls';
import type { HostMetrics } from './types';

function labelTone(tab: Tab): string {
  switch (tab.status) {
    case 'connected':
      return 'ok';
    case 'failed':
      return 'err';
    case 'connecting':
    case 'reconnecting':
      return 'warn';
    default:
      return 'muted';
  }
}

function DiskItem({ mounts, cwd }: { mounts: Mount[]; cwd: string | null }) {
  const [open, setOpen] = useState(false);
  const chosen = chooseMount(mounts, cwd);
  if (!chosen) return null;
  return (
    <span className="status-item disk" onMouseEnter={() => setOpen(true)} onMouseLeave={() => setOpen(false)}>
      <button type="button" className="status-button" title={`挂载点 ${chosen.mount} · 点击或悬停查看全部挂载卷`} onClick={() => setOpen(!open)}>
        <Icon name="disk" size={13} />
        磁盘 {chosen.percent}% ({formatKb(chosen.usedKb)}/{formatKb(chosen.totalKb)})
      </button>
      {open && (
        <div className="mounts" role="list">
          <div className="mounts-head">挂载卷 · {mounts.length}</div>
          {mounts.map((m) => (
            <div key={m.mount} role="listitem" className={m === chosen ? 'mount chosen' : 'mount'}>
              <span className="mount-path">{m.mount}</span>
              <span className="mount-bar">
                <span style={{ width: `${m.percent}%` }} />
              </span>
              <span className="mount-figures">
                {m.percent}% · {formatKb(m.usedKb)}/{formatKb(m.totalKb)}
              </span>
            </div>
          ))}
        </div>
      )}
    </span>
  );
}

function metricsText(m: HostMetrics): string {
  let text = `CPU ${m.cpuPercent}%`;
  if (m.memTotalKb > 0) text += ` · 内存 ${formatKb(m.memUsedKb)}/${formatKb(m.memTotalKb)}`;
  const load = m.load.trim().split(/\s+/)[0];
  if (load) text += ` · 负载 ${load}`;
  if (m.uptimeSecs > 0) text += ` · 运行 ${formatUptime(m.uptimeSecs)}`;
  return text;
}

function metricsTitle(m: HostMetrics): string {
  return [m.hostname, m.os, m.cpuModel, m.cores > 0 ? `${m.cores} 核` : ''].filter(Boolean).join(' · ');
}

function ActiveTabStatus({ tab }: { tab: Tab }) {
  const connected = tab.status === 'connected';
  const cwd = useTabs((s) => s.cwds[tab.id] ?? null);
  const diskOn = useSettings((s) => s['status.disk']);
  const netOn = useSettings((s) => s['status.net']);
  const metricsOn = useSettings((s) => s['status.metrics']);
  const user = useCurrentUser(tab.id, connected);
  const mounts = useDiskUsage(tab.id, connected, diskOn);
  const traffic = useTraffic(tab.id, connected, netOn, metricsOn);
  const { dot, label } = statusView(tab.status);
  const shownUser = connected && user ? user : tab.username;
  return (
    <>
      <span className="status-item">
        <span className={`dot ${dot}`} />
        <span className={`tone-${labelTone(tab)}`} data-testid="status-label">
          {label}
        </span>
      </span>
      <span className="status-item mono">
        {shownUser}@{tab.address}:{tab.port}
      </span>
      {diskOn && mounts && <DiskItem mounts={mounts} cwd={cwd} />}
      {tab.error && <span className={`status-item status-error tone-${tab.status === 'reconnecting' ? 'warn' : 'err'}`}>{tab.error}</span>}
      {connected && netOn && (
        <span className="status-item mono" title="SSH 会话终端通道速率（↓ 接收 · ↑ 发送）">
          {traffic.rates ? `↓ ${formatRate(traffic.rates.rx)} · ↑ ${formatRate(traffic.rates.tx)}` : '↓ -- · ↑ --'}
        </span>
      )}
      {connected && metricsOn && traffic.metrics && (
        <span className="status-item" title={metricsTitle(traffic.metrics)}>
          {metricsText(traffic.metrics)}
        </span>
      )}
    </>
  );
}

function LibraryCounts() {
  const hosts = useHosts((s) => s.hosts.length);
  const groups = useHosts((s) => s.groups.length);
  const tags = useHosts((s) => s.tags.length);
  return (
    <>
      <span className="status-item">主机 {hosts}</span>
      <span className="status-item">分组 {groups}</span>
      <span className="status-item">标签 {tags}</span>
    </>
  );
}

export function StatusBar() {
  const tab = useActiveTab();
  const count = useTabs((s) => s.tabs.length);
  return (
    <footer className="statusbar">
      <div className="status-left">{tab ? <ActiveTabStatus key={tab.id} tab={tab} /> : <LibraryCounts />}</div>
      <div className="status-right">
        <span className="status-item">会话 {count}</span>
        <span className="status-item">UTF-8</span>
        <span className="status-item">xterm-256color</span>
      </div>
    </footer>
  );
}
