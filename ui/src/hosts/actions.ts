// What the sidebar's buttons, menus and dialogs do: each runs its command, says how it
// went in a toast, and refreshes the lists afterwards, whether it worked or not.

import { confirm, openPrompt } from '../dialogs/generic';
import { openContextMenu } from '../frame/contextMenu';
import { invoke } from '../ipc/invoke';
import { useHosts } from '../stores/hosts';
import { useTabs } from '../stores/tabs';
import { toast } from '../stores/toasts';
import { choosePath } from './choosePath';
import { showImportPreview } from './importStore';
import { deleteGroupText, deleteHostText } from './texts';
import type { DropCommand } from './dragRules';
import type { GroupRecord, HostRecord } from './types';
import { importResultText } from './importText';

function refresh(): Promise<void> {
  return useHosts.getState().refresh();
}

async function attempt(work: () => Promise<void>): Promise<void> {
  try {
    await work();
  } catch (error) {
    toast.error(error);
  } finally {
    void refresh();
  }
}

export function openHost(host: HostRecord): void {
  const { id, alias, username, address, port } = host;
  useTabs.getState().openTab({ id, alias, username, address, port });
}

export function newGroup(): Promise<boolean> {
  return openPrompt({
    title: '新建分组',
    label: '名称',
    placeholder: '生产环境',
    confirmText: '创建',
    onSubmit: async (name) => {
      await invoke('create_group', { name, parentId: null });
      toast.success(`已新建分组「${name}」`);
      void refresh();
    },
  });
}

// A blank or unchanged name is no rename.
export async function renameGroup(group: GroupRecord, draft: string): Promise<void> {
  const name = draft.trim();
  if (name === '' || name === group.name) return;
  await attempt(async () => {
    await invoke('rename_group', { id: group.id, name });
    toast.success(`分组已重命名为「${name}」`);
  });
}

// While a search narrows the list the shown count is not the group's; ask for all hosts.
async function membersOf(group: GroupRecord, shown: number): Promise<number> {
  if (useHosts.getState().search.trim() === '') return shown;
  const all = await invoke('list_hosts', { search: null });
  return all.filter((host) => host.groupId === group.id).length;
}

export async function deleteGroup(group: GroupRecord, shown: number): Promise<void> {
  let count = shown;
  try {
    count = await membersOf(group, shown);
  } catch (error) {
    toast.error(error);
    return;
  }
  if (!(await confirm({ title: '删除分组', message: deleteGroupText(group, count), danger: true, confirmText: '删除' }))) return;
  await attempt(async () => {
    await invoke('delete_group', { id: group.id });
    toast.success(`已删除分组「${group.name}」`);
  });
}

export async function deleteHost(host: HostRecord): Promise<void> {
  if (!(await confirm({ title: '删除主机', message: deleteHostText(host), danger: true, confirmText: '删除' }))) return;
  await attempt(async () => {
    await invoke('delete_host', { id: host.id });
    useTabs.getState().closeHostTabs(host.id);
    toast.success(`已删除主机「${host.alias}」`);
  });
}

export async function duplicateHost(host: HostRecord): Promise<void> {
  await attempt(async () => {
    const copy = await invoke('duplicate_host', { id: host.id });
    toast.success(`已复制主机为「${copy.alias}」`);
  });
}

export function hostMenu(host: HostRecord, x: number, y: number): void {
  openContextMenu(x, y, [{ label: '复制主机', icon: 'duplicate', onSelect: () => void duplicateHost(host) }]);
}

export async function reorder(command: DropCommand): Promise<void> {
  await attempt(async () => {
    if (command.cmd === 'reorder_hosts') await invoke('reorder_hosts', { groupId: command.groupId, ids: command.ids });
    else await invoke('reorder_groups', { ids: command.ids });
  });
}

export function startImport(): Promise<void> {
  return choosePath(
    { mode: 'open', title: '选择要导入的文件', filters: [{ name: 'SSH 配置或 JSON', extensions: ['config', 'json', 'txt'] }], placeholder: '~/.ssh/config' },
    async (path) => showImportPreview(await invoke('preview_host_import', { path })),
  );
}

// Runs the import the preview showed; a failure is shown by the dialog, which stays.
export async function confirmImport(path: string): Promise<void> {
  try {
    const result = await invoke('import_hosts', { path });
    showImportPreview(null);
    toast.success(importResultText(result));
  } finally {
    void refresh();
  }
}

function exportTo(format: 'json' | 'sshConfig'): Promise<void> {
  const json = format === 'json';
  return choosePath(
    {
      mode: 'save',
      title: '导出主机库（不含密码）',
      defaultName: json ? 'vorpex-hosts.json' : 'vorpex-ssh-config.txt',
      filters: json ? [{ name: 'JSON', extensions: ['json'] }] : [{ name: 'SSH 配置', extensions: ['txt', 'config'] }],
      placeholder: json ? '~/vorpex-hosts.json' : '~/vorpex-ssh-config.txt',
    },
    async (path) => {
      const count = await invoke('export_hosts', { path, format });
      toast.success(`已导出 ${count} 台主机（不含密码）`);
    },
  );
}

export function exportMenu(x: number, y: number): void {
  openContextMenu(x, y, [
    { label: '导出为 JSON（可再导入）', onSelect: () => void exportTo('json') },
    { label: '导出为 SSH 配置', onSelect: () => void exportTo('sshConfig') },
  ]);
}
