export { TranscriptionProgressCard } from './TranscriptionProgressCard';
export { NO_PROGRESS, type ProgressTracking, overlayProgressText, trackProgress } from './progressLogic';
export {
  MODEL_ONE_VOICE,
  MODEL_SEVERAL_VOICES,
  SUPPORTED_AUDIO_EXTENSIONS,
  TRANSCRIPTION_PROVIDER,
  type TranscriptionOptions,
  type TranscriptionOutcome,
  isSupportedAudioPath,
} from './transcriptionLogic';
export { useSystemAudioSupport } from './useSystemAudioSupport';
export {
  type HeardSide,
  type MeetingOutcome,
  type MeetingSide,
  meetingText,
  otherSideOf,
  transcribeFile,
  transcribeMeeting,
} from './transcribe';
