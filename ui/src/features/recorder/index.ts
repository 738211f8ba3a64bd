export { RecorderPanel, type RecorderPanelProps, type TranscriptKind } from './RecorderPanel';
