import { useCallback, useState } from 'react';

import { isBlank } from '../../lib/whitespace';
import { type SummaryOptions, requestReport } from './api';
import { NOTHING_TO_SUMMARISE, buildUserPrompt, stripThinkingBlocks, summaryErrorText } from './summaryLogic';

export type { SummaryOptions } from './api';

export interface SummaryOutcome {
  summary: string | null;
  error: string | null;
}

export interface Summarizer {
  summary: string;
  isSummarizing: boolean;
  error: string;
  summarize: (
    systemPrompt: string,
    userPromptTemplate: string,
    transcript: string,
    options: SummaryOptions,
  ) => Promise<SummaryOutcome>;
  // Takes the last failure off the screen (it belonged to a session no longer shown).
  dismissError: () => void;
}

// Turns a transcript into a summary through the report command; resolves to an outcome and never
// throws.
export function useSummarizer(): Summarizer {
  const [summary, setSummary] = useState('');
  const [isSummarizing, setIsSummarizing] = useState(false);
  const [error, setError] = useState('');

  const summarize = useCallback<Summarizer['summarize']>(
    async (systemPrompt, template, transcript, options) => {
      setError('');
      setSummary('');
      if (isBlank(transcript)) {
        setError(NOTHING_TO_SUMMARISE);
        return { summary: null, error: NOTHING_TO_SUMMARISE };
      }
      const userPrompt = buildUserPrompt(template, transcript);
      setIsSummarizing(true);
      try {
        const text = stripThinkingBlocks(await requestReport(systemPrompt, userPrompt, options));
        setSummary(text);
        return { summary: text, error: null };
      } catch (failure) {
        const text = summaryErrorText(failure);
        setError(text);
        return { summary: null, error: text };
      } finally {
        setIsSummarizing(false);
      }
    },
    [],
  );

  const dismissError = useCallback(() => setError(''), []);

  return { summary, isSummarizing, error, summarize, dismissError };
}
