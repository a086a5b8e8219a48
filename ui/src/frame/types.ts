// The JSON shapes of the status bar's reads of a session (disk mounts are in format.ts,
// next to the rule that picks one).

export interface HostMetrics {
  hostname: string;
  os: string;
  cpuModel: string;
  cores: number;
  cpuPercent: number;
  load: string;
  memTotalKb: number;
  memUsedKb: number;
  diskTotalKb: number;
  diskUsedKb: number;
  uptimeSecs: number;
}

export interface NetStats {
  rxBytes: number;
  txBytes: number;
}
