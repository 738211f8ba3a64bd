import { useCallback, useRef, useState } from 'react';

// Where a Summarize press stands: the credit check before the request belongs to the action.
export type SummarizeStep = 'idle' | 'checkingCredit' | 'summarizing';

export interface SummarizeAction {
  step: SummarizeStep;
  // Runs `flow` unless a press is still running; `flow` checks the credit through the function
  // it is given, which moves the step on once the check has answered.
  press: (flow: (ensureCredit: () => Promise<boolean>) => Promise<void>) => void;
}

// Summarize is one action from the first press on: while the credit is checked (which can take
// seconds when the service is slow) and while the summary is made, a further press does nothing,
// so one press never becomes two paid summaries.
export function useSummarizeAction(ensureCredit: () => Promise<boolean>): SummarizeAction {
  const running = useRef(false);
  const [step, setStep] = useState<SummarizeStep>('idle');

  const press = useCallback<SummarizeAction['press']>(
    (flow) => {
      if (running.current) return;
      running.current = true;
      setStep('checkingCredit');
      const checkCredit = () => ensureCredit().finally(() => setStep('summarizing'));
      void flow(checkCredit).finally(() => {
        running.current = false;
        setStep('idle');
      });
    },
    [ensureCredit],
  );

  return { step, press };
}
