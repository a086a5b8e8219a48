// The JSON shape connect_host answers with: connected, or the host's key waiting for
// the user's trust (first seen, or different from the one trusted before).

export type ConnectResult =
  | { status: 'connected' }
  | { status: 'needsHostKeyTrust'; algo: string; fingerprint: string }
  | { status: 'hostKeyChanged'; algo: string; fingerprint: string; storedFingerprint: string };
