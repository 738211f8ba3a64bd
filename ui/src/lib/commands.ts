// Every application command with its argument and result types, and one typed way to call it.
// Features reach the native side only through `call` (and `useNativeEvent` for events).
import { invoke } from './ipc';

export interface HistoryEntry {
  id: string;
  createdAt: string;
  kind: string;
  styleId: string;
  styleName: string;
  transcript: string;
  summary: string;
}

export interface Segment {
  start: number;
  end: number;
  speaker: string | null;
  text: string;
}

export interface TranscriptionResult {
  text: string;
  segments: Segment[];
}

// "mic": a plain recording; "meeting": a meeting mix; "meetingTracks": a meeting's two tracks,
// never mixed (`path` the microphone track, null when it never got a piece; `systemPath` the
// other side, set only for this kind).
export type RecoverableKind = 'mic' | 'meeting' | 'meetingTracks';

// The two tracks of a meeting, kept beside a mix that came out short.
export interface KeptTracks {
  micPath: string;
  systemPath: string;
}

// As the native side describes the newest recording that waits for a decision; the recovery
// feature checks it before anything uses it.
export interface RecoverableRecording {
  path: string | null;
  sizeBytes: number;
  modifiedEpochMs: number;
  durationSeconds: number | null;
  kind: RecoverableKind;
  systemPath: string | null;
  // Only for a "meeting" whose tracks were kept beside it.
  keptTracks: KeptTracks | null;
  // How many recordings wait for a decision, this one included.
  waitingCount: number;
}

export interface MeetingMix {
  path: string;
  keptTracks: KeptTracks | null;
  // How much shorter the mix is than its tracks once they are aligned, in whole milliseconds.
  shortfallMs: number;
  // The mix's measured length; null when it could not be measured.
  durationSeconds: number | null;
  // Whether the mix and both tracks were measured and it lacks at most 2 s; the tracks are kept
  // (keptTracks) exactly when it is not.
  complete: boolean;
}

export interface SystemAudioSupport {
  supported: boolean;
  reason: string | null;
}

export interface CaptureStarted {
  path: string;
  startedAtEpochMs: number;
}

export interface CaptureStopped extends CaptureStarted {
  peak: number;
  // Why the track stopped taking audio before the stop; the file keeps what it took.
  writeError: string | null;
}

// The running capture could not write its track: it records nothing more.
export interface CaptureFailure {
  path: string;
  error: string;
}

export interface MeResponse {
  install_id: string;
  spend_display_eur: number;
  max_display_eur: number;
  balance_display_eur: number;
  currency: string;
  markup_multiplier: number;
  default_model: string;
  low_balance: boolean;
  out_of_credit: boolean;
  // Added by the native side (never by the service) when the reply came from the local test
  // stand-in of the service.
  standin?: boolean;
}

export interface RegisterResponse {
  install_id: string;
  litellm_key: string;
  proxy_base_url: string;
}

export interface CloudCredential {
  apiKey: string;
  endpoint: string;
}

export interface TranscriptionProgress {
  done: number;
  total: number;
}

export interface GenerateReportArgs {
  provider: string;
  model: string;
  apiKey: string;
  maxTokens: number;
  temperature: number;
  systemPrompt: string;
  userPrompt: string;
  thinking?: string | null;
  effort?: string | null;
  extendedContext?: boolean | null;
  endpoint?: string | null;
  promptId?: string | null;
  promptVariables?: unknown;
  serverPromptModel?: string | null;
}

type NoArgs = Record<string, never>;

export interface Commands {
  delete_history_entry: { args: { id: string }; result: null };
  save_history_entry: { args: { entry: HistoryEntry }; result: null };
  list_history: { args: NoArgs; result: HistoryEntry[] };
  read_text_file: { args: { path: string }; result: string };
  write_text_file: { args: { path: string; content: string }; result: null };
  // With `keepUnreadable`, the config.json the page could not use is kept beside first; the
  // answer is then the kept file's path (null when there was none).
  save_app_config: { args: { configData: string; keepUnreadable?: boolean }; result: string | null };
  load_app_config: { args: NoArgs; result: string | null };
  cloud_open_portal: { args: NoArgs; result: { portal_url: string } };
  cloud_create_topup: { args: { pack: number }; result: { checkout_url: string; session_id: string } };
  cloud_install_id: { args: NoArgs; result: string | null };
  cloud_get_credential: { args: NoArgs; result: CloudCredential | null };
  cloud_status: { args: NoArgs; result: MeResponse };
  cloud_ensure_registered: { args: NoArgs; result: MeResponse };
  generate_report: { args: GenerateReportArgs; result: string };
  stop_system_audio_capture: { args: NoArgs; result: CaptureStopped };
  start_system_audio_capture: { args: NoArgs; result: CaptureStarted };
  system_audio_support: { args: NoArgs; result: SystemAudioSupport };
  split_meeting_audio: { args: { mixedPath: string }; result: { localPath: string; remotePath: string } };
  mix_meeting_audio: {
    args: { micPath: string; systemPath: string; sysLeadMs: number };
    result: MeetingMix;
  };
  // `path`: the lead path the find answered (its `path`, else its `systemPath`); with it the
  // release settles only that recording, and refuses when it is no longer waiting.
  release_recoverable_recording: { args: { delete: boolean; path?: string }; result: null };
  find_recoverable_recording: { args: NoArgs; result: RecoverableRecording | null };
  copy_audio_to: { args: { sourcePath: string; destPath: string }; result: string };
  delete_temp_audio: { args: { path: string }; result: null };
  save_temp_audio: { args: { audioBase64: string; extension: string }; result: string };
  create_temp_recording: { args: { extension: string; systemPath: string | null }; result: string };
  append_temp_audio: { args: { path: string; audioBase64: string }; result: null };
  transcribe_audio: {
    args: {
      provider: string;
      model: string;
      apiKey: string;
      filePath: string;
      maxFileSizeMb: number;
      endpoint: string | null;
      language: string | null;
    };
    result: TranscriptionResult;
  };
}

export type CommandName = keyof Commands;

// The native side's events and their payloads.
export interface NativeEvents {
  'transcription-progress': TranscriptionProgress;
  'cloud-ready': null;
  'cloud-error': string;
  'system-audio-failed': CaptureFailure;
}

// Runs a command. Rejects with the command's ZelmarError object or the native side's plain text;
// turn either into a display text with `errorText`.
export function call<N extends CommandName>(
  name: N,
  ...args: Commands[N]['args'] extends NoArgs ? [] : [Commands[N]['args']]
): Promise<Commands[N]['result']> {
  return invoke<Commands[N]['result']>(name, (args[0] ?? {}) as Record<string, unknown>);
}
