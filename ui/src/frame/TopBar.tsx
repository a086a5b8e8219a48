// The top bar: the host search field and the buttons for forwards, recordings, history,
// shortcuts, about and settings.

import { useRecordings } from '../recordings/events';
import { useHosts } from '../stores/hosts';
import { useActiveTab } from '../stores/tabs';
import { useUi, type DialogName } from '../stores/ui';
import { Icon, type IconName } from './Icon';
import { SEARCH_FIELD_ID } from './actions';

const BUTTONS: { dialog: DialogName; icon: IconName; tip: string; testId: string }[] = [
  { dialog: 'forwards', icon: 'forward', tip: '端口转发 (Ctrl+Shift+T)', testId: 'open-forwards' },
  { dialog: 'recordings', icon: 'record', tip: '会话录制', testId: 'open-recordings' },
  { dialog: 'history', icon: 'history', tip: '命令历史 (Ctrl+Shift+H)', testId: 'open-history' },
  { dialog: 'shortcuts', icon: 'keyboard', tip: '快捷键', testId: 'open-shortcuts' },
  { dialog: 'about', icon: 'info', tip: '关于 Vorpex', testId: 'open-about' },
  { dialog: 'settings', icon: 'settings', tip: '设置 (Ctrl+,)', testId: 'open-settings' },
];

export function TopBar() {
  const search = useHosts((s) => s.search);
  const setSearch = useHosts((s) => s.setSearch);
  const openDialog = useUi((s) => s.openDialog);
  const tab = useActiveTab();
  const recording = useRecordings((s) => Boolean(tab && s.active[tab.id]));
  return (
    <div className="topbar">
      <label className="search">
        <Icon name="search" size={15} className="search-icon" />
        <input
          id={SEARCH_FIELD_ID}
          className="search-input"
          type="search"
          value={search}
          placeholder="搜索主机、地址，或 tag:生产"
          aria-label="搜索主机"
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => setSearch(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Escape' && search !== '') {
              event.preventDefault();
              setSearch('');
            }
          }}
        />
        {search === '' && (
          <span className="search-keys" aria-hidden="true">
            <kbd>Ctrl</kbd>
            <kbd>K</kbd>
          </span>
        )}
      </label>
      <div className="topbar-actions">
        {BUTTONS.map((b) => (
          <button
            key={b.dialog}
            type="button"
            className={b.dialog === 'recordings' && recording ? 'icon-button recording' : 'icon-button'}
            aria-label={b.tip}
            data-tip={b.tip}
            data-testid={b.testId}
            onClick={() => openDialog(b.dialog)}
          >
            <Icon name={b.icon} size={17} />
          </button>
        ))}
      </div>
    </div>
  );
}
