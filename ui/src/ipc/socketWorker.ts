// The page's WebSocket, run in a worker of its own. The browser hands a socket's input to
// the thread that owns it through a small buffer; owned by the page's thread, a terminal
// flood stalls there each time the page draws a frame, and the back end waits with it.
// Here the socket is read while the page draws, and what arrived waits in the page's queue.

import type { FromSocket, ToSocket } from './socketMessages';

interface WorkerScope {
  onmessage: ((event: MessageEvent<ToSocket>) => void) | null;
  postMessage(message: FromSocket, transfer?: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;
let socket: WebSocket | null = null;

function open(url: string): void {
  const ws = new WebSocket(url);
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => scope.postMessage({ kind: 'open' });
  ws.onmessage = (event: MessageEvent<string | ArrayBuffer>) => {
    const { data } = event;
    scope.postMessage({ kind: 'message', data }, typeof data === 'string' ? [] : [data]);
  };
  ws.onclose = (event) => scope.postMessage({ kind: 'close', reason: event.reason });
  socket = ws;
}

scope.onmessage = (event) => {
  const message = event.data;
  if (message.kind === 'open') open(message.url);
  else socket?.send(message.data);
};
