// The command map holds every call at compile time (tsc checks the tests too): each line
// marked below must fail to compile, and a result has its command's type.

import { describe, expect, it } from 'vitest';
import type { Call } from './commands';

describe('typed commands', () => {
  it('refuses a wrong name, a wrong or missing argument and a wrong use of a result', async () => {
    const asked: unknown[][] = [];
    const call: Call = async (cmd, ...args) => {
      asked.push([cmd, ...args]);
      return null as never;
    };
    // @ts-expect-error no such command
    await call('list_host', { search: null });
    // @ts-expect-error the id is missing
    await call('get_host', {});
    // @ts-expect-error the id is a number
    await call('get_host', { id: '7' });
    // @ts-expect-error delete_host needs its id
    await call('delete_host');
    // @ts-expect-error list_groups takes no arguments
    await call('list_groups', { search: null });
    const hosts = await call('list_hosts', { search: null });
    // @ts-expect-error a list of hosts has no alias
    void hosts?.alias;
    await call('list_groups');
    expect(asked.map(([cmd]) => cmd)).toEqual(['list_host', 'get_host', 'get_host', 'delete_host', 'list_groups', 'list_hosts', 'list_groups']);
  });
});
