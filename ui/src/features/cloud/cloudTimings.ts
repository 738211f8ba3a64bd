import {
  CLOUD_REFRESH_INTERVAL_MS,
  TOPUP_POLL_INTERVAL_MS,
  TOPUP_POLL_TIMEOUT_MS,
} from './cloudAccountLogic';

export interface CloudTimings {
  refreshIntervalMs: number;
  topUpPollIntervalMs: number;
  topUpPollTimeoutMs: number;
}

type TimingHost = { __zelmarTestTimings?: Partial<Record<keyof CloudTimings, unknown>> };

function positive(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback;
}

// The account's waits. End-to-end runs start the window with shorter ones, which the window puts
// next to the page before it loads; everywhere else the page has its own.
export function cloudTimings(host: TimingHost = globalThis as TimingHost): CloudTimings {
  const given = host.__zelmarTestTimings ?? {};
  return {
    refreshIntervalMs: positive(given.refreshIntervalMs, CLOUD_REFRESH_INTERVAL_MS),
    topUpPollIntervalMs: positive(given.topUpPollIntervalMs, TOPUP_POLL_INTERVAL_MS),
    topUpPollTimeoutMs: positive(given.topUpPollTimeoutMs, TOPUP_POLL_TIMEOUT_MS),
  };
}
