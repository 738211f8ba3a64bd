import { Mic, Upload } from 'lucide-react';

import type { SystemAudioSupport } from '../../lib/commands';
import { joinClassNames } from '../../lib/joinClassNames';
import { BLUE_BUTTON, PanelButton } from './PanelButton';
import { BUSY_TOOLTIP } from './recorderTexts';

export interface IdleBarProps {
  // The microphone (or a meeting's capture) is starting.
  starting: boolean;
  // An upload is being transcribed.
  busy: boolean;
  systemAudio: SystemAudioSupport;
  onRecord: () => void;
  onMeeting: () => void;
  onUpload: () => void;
}

// Record, Record Online Meeting and Upload, in one row of equal widths; in a narrow window the
// row grows so that a label that wraps stays whole.
export function IdleBar({ starting, busy, systemAudio, onRecord, onMeeting, onUpload }: IdleBarProps) {
  const tooltip = busy ? BUSY_TOOLTIP : undefined;
  return (
    <div className="grid grid-cols-3 gap-3">
      <PanelButton className="min-h-12 py-2 text-center bg-red-600 text-white hover:bg-red-700" disabled={busy || starting} title={tooltip} onClick={onRecord}>
        <Mic size={18} aria-hidden="true" />
        Record
      </PanelButton>
      <PanelButton
        className={joinClassNames('min-h-12 py-2 text-center', BLUE_BUTTON)}
        disabled={!systemAudio.supported || busy || starting}
        title={tooltip ?? systemAudio.reason ?? 'Record audio from this meeting'}
        onClick={onMeeting}
      >
        <Mic size={18} aria-hidden="true" />
        Record Online Meeting
      </PanelButton>
      <PanelButton
        className="min-h-12 py-2 text-center bg-slate-800 text-white hover:bg-slate-900 dark:bg-slate-600 dark:hover:bg-slate-500"
        disabled={busy || starting}
        title={tooltip}
        onClick={onUpload}
      >
        <Upload size={18} aria-hidden="true" />
        Upload
      </PanelButton>
    </div>
  );
}
