// The settings document as stored in config.json. Keys beyond these survive every change, so
// the types stay open.
export interface SummaryStyle {
  id: string;
  name: string;
  systemPrompt: string;
  userPrompt: string;
  [key: string]: unknown;
}

export interface AppConfig {
  version: number;
  language: string;
  summaryStyles: SummaryStyle[];
  activeStyleId: string;
  maxFileSizeMb: number;
  [key: string]: unknown;
}

export type ImportOutcome = { ok: true; count: number } | { ok: false; error: string };
