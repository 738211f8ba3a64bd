export { StyleBar, type StyleBarProps, type StyleChoice } from './StyleBar';
export { SummaryEditor } from './SummaryEditor';
export { TranscriptEditor } from './TranscriptEditor';
export { type SummaryOptions, type SummaryOutcome, useSummarizer } from './useSummarizer';
export { type SummarizeAction, type SummarizeStep, useSummarizeAction } from './useSummarizeAction';
