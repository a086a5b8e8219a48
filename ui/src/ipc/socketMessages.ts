// What the page's thread and the socket worker say to each other.

export type ToSocket = { kind: 'open'; url: string } | { kind: 'send'; data: string };

export type FromSocket =
  | { kind: 'open' }
  | { kind: 'message'; data: string | ArrayBuffer }
  | { kind: 'close'; reason: string };
