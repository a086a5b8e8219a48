// A recording as the recordings list shows it, and a part of its text read back.

export interface RecordingFile {
  name: string;
  title: string;
  // Unix seconds of the start.
  timestamp: number;
  width: number;
  height: number;
  // Bytes.
  size: number;
  // Seconds, the time of the last event.
  duration: number;
}

export interface RecordingChunk {
  text: string;
  next: number;
  size: number;
}

export interface RecordingStopped {
  sessionId: string;
  name: string;
  reason: 'limit' | 'failed';
}
