// The page's one WebSocket to the back end, opened on first use in the socket worker. Everything else in the
// page reaches the back end through invoke, listen and createChannel, which share it.

import { CLOSED_TEXT, Connection, closedText } from './connection';
import type { FromSocket, ToSocket } from './socketMessages';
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
  const worker = new Worker(new URL('./socketWorker.ts', import.meta.url), { type: 'module' });
  const send = (message: ToSocket) => worker.postMessage(message);
  const conn = new Connection((data) => send({ kind: 'send', data }));
  worker.onmessage = (event: MessageEvent<FromSocket>) => {
    const message = event.data;
    if (message.kind === 'open') conn.opened(given);
    else if (message.kind === 'message') conn.received(message.data);
    else conn.closed(closedText(message.reason));
  };
  worker.onerror = () => conn.closed(CLOSED_TEXT);
  send({ kind: 'open', url: `${scheme}//${location.host}/ws` });
  return conn;
}
