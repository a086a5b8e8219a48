// Channels carry a session's binary frames from the back end. The id of a created
// channel is what connect_host takes as its `channel` argument.

import type { Channel } from './connection';
import { connection } from './socket';

export type { Channel };

export function createChannel(): Promise<Channel> {
  return connection().openChannel();
}
