// The page's one WebSocket to the back end, opened on first use. Everything else in the
// page reaches the back end through invoke, listen and createChannel, which share it.

import { Connection, closedText } from './connection';
import { takeToken } from './token';

export const NO_TOKEN_TEXT = '页面地址缺少访问令牌，请用 Vorpex 启动时给出的地址打开';

let current: Connection | null = null;
let token: string | null = null;

export function connection(): Connection {
  current ??= connect();
  return current;
}

// The token the socket was opened with; the raw-body commands present it too.
export function bridgeToken(): string | null {
  connection();
  return token;
}

function connect(): Connection {
  const given = takeToken();
  token = given;
  if (!given) {
    const refused = new Connection(() => {});
    refused.closed(NO_TOKEN_TEXT);
    return refused;
  }
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(`${scheme}//${location.host}/ws`);
  socket.binaryType = 'arraybuffer';
  const conn = new Connection((data) => socket.send(data));
  socket.onopen = () => conn.opened(given);
  socket.onmessage = (event: MessageEvent<string | ArrayBuffer>) => conn.received(event.data);
  socket.onclose = (event) => conn.closed(closedText(event.reason));
  return conn;
}
