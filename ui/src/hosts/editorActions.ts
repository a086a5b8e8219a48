// What the host editor asks of the back end: the hosts it offers as jump hosts with the
// edited host itself, and saving: the tags the user created first, then the host, after
// which the editor closes, the lists refresh and open tabs take the new alias.

import { invoke } from '../ipc/invoke';
import { useHosts } from '../stores/hosts';
import { useTabs } from '../stores/tabs';
import { toast } from '../stores/toasts';
import { closeHostEditor } from './editorStore';
import { hostFormToInput, type HostForm } from './hostForm';
import { storeSelectedTags, type TagChoice } from './tagChoice';
import type { HostRecord } from './types';

export interface EditorHosts {
  hosts: HostRecord[];
  host: HostRecord | null;
}

export async function readEditorHosts(hostId: number | null): Promise<EditorHosts> {
  const [hosts, host] = await Promise.all([
    invoke('list_hosts', { search: null }),
    hostId === null ? Promise.resolve(null) : invoke('get_host', { id: hostId }),
  ]);
  if (hostId !== null && !host) throw `主机 ${hostId} 不存在`;
  return { hosts, host };
}

export interface HostSave {
  form: HostForm;
  choice: TagChoice;
  hostId: number | null;
  defaultPort: number;
}

// `tagsStored` hears the choice with the stored tags' ids before the host is saved, so a
// failed save does not create them again on the next try.
export async function saveHostEditor(save: HostSave, tagsStored: (choice: TagChoice) => void): Promise<void> {
  const stored = await storeSelectedTags(save.choice, (name, color) => invoke('upsert_tag', { name, color }));
  tagsStored(stored);
  const id = await invoke('save_host', { input: hostFormToInput(save.form, stored.selected, save.defaultPort), id: save.hostId });
  closeHostEditor();
  void useHosts.getState().refresh();
  useTabs.getState().renameHost(id, save.form.alias.trim());
  toast.success('主机已保存');
}
