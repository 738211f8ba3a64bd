import type { TranscriptionResult } from '../../lib/commands';
import { isBlank, trimWhitespace } from '../../lib/whitespace';

export const SUPPORTED_AUDIO_EXTENSIONS = ['mp3', 'wav', 'm4a', 'ogg', 'flac', 'webm'] as const;

export const TRANSCRIPTION_PROVIDER = 'zelmar-cloud';
export const MODEL_ONE_VOICE = 'transcribing';
export const MODEL_SEVERAL_VOICES = 'transcribing_diarization';

export interface TranscriptionOptions {
  provider: string;
  model: string;
  apiKey: string;
  endpoint: string;
  maxFileSizeMb: number;
  language?: string;
}

// `text` is null when nothing was transcribed; `error` is set only on failure.
export interface TranscriptionOutcome {
  text: string | null;
  error?: string;
}

// The text after the last point of the whole path, lower-cased; a folder's point counts too.
export function audioExtensionOf(path: string): string {
  return path.slice(path.lastIndexOf('.') + 1).toLowerCase();
}

export function isSupportedAudioPath(path: string): boolean {
  return (SUPPORTED_AUDIO_EXTENSIONS as readonly string[]).includes(audioExtensionOf(path));
}

export function unsupportedFormatText(path: string): string {
  const extension = audioExtensionOf(path) || 'unknown';
  return `Unsupported file format: .${extension}. Supported formats: ${SUPPORTED_AUDIO_EXTENSIONS.join(', ')}.`;
}

export function missingKeyText(provider: string): string {
  return `Please provide an API key for ${provider} in the settings to use transcription.`;
}

// Speaker lines when the service named at least one speaker, else the text as it came.
export function formatSpeakerTranscript(result: TranscriptionResult): string {
  const named = result.segments.some((s) => typeof s.speaker === 'string' && !isBlank(s.speaker));
  if (!named) return result.text;
  return result.segments
    .map((segment) => {
      const speaker = segment.speaker === null || isBlank(segment.speaker) ? 'speaker_unknown' : trimWhitespace(segment.speaker);
      return `[${speaker}] ${trimWhitespace(segment.text)}`;
    })
    .join('\n');
}

// The arguments of one transcribe_audio call; an empty endpoint and an absent language go as null.
export function transcribeArgs(filePath: string, options: TranscriptionOptions) {
  return {
    provider: options.provider,
    model: options.model,
    apiKey: options.apiKey,
    filePath,
    maxFileSizeMb: options.maxFileSizeMb,
    language: options.language ?? null,
    endpoint: options.endpoint === '' ? null : (options.endpoint ?? null),
  };
}
