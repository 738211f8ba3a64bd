export { RecorderPanel, type RecorderPanelProps, type TranscriptKind } from './RecorderPanel';
export { DISCARDED_TEXT } from './recorderTexts';
