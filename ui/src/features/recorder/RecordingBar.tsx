import { Square } from 'lucide-react';

import { joinClassNames } from '../../lib/joinClassNames';
import { BLUE_BUTTON, LIGHT_BUTTON, PanelButton } from './PanelButton';
import { formatElapsed } from './recorderFormats';
import { WaveformTrace } from './WaveformTrace';

export interface RecordingBarProps {
  meeting: boolean;
  // The last piece is being written: the stop buttons have done their part.
  stopping: boolean;
  seconds: number;
  mediaStream: MediaStream | null;
  onStop: (transcribe: boolean) => void;
}

// The running recording: a live trace, the elapsed time and the two ways to stop.
export function RecordingBar({ meeting, stopping, seconds, mediaStream, onStop }: RecordingBarProps) {
  return (
    <div className="flex flex-wrap items-center gap-3">
      <span className="relative flex h-3 w-3" aria-hidden="true">
        <span className="absolute inline-flex h-full w-full animate-ping rounded-full bg-red-400 opacity-75" />
        <span className="relative inline-flex h-3 w-3 rounded-full bg-red-500" />
      </span>
      {mediaStream !== null && <WaveformTrace stream={mediaStream} className="text-[rgb(239,68,68)]" width={60} height={16} />}
      {meeting && (
        <span className="rounded-full bg-blue-100 px-2 py-0.5 text-xs font-medium text-blue-700 dark:bg-blue-900/60 dark:text-blue-200">
          Meeting
        </span>
      )}
      <span className="font-mono text-lg tabular-nums" aria-label="Elapsed time">
        {formatElapsed(seconds)}
      </span>
      <div className="ml-auto flex gap-2">
        <PanelButton className={joinClassNames('h-10', LIGHT_BUTTON)} title="Stop recording (do not transcribe)" disabled={stopping} onClick={() => onStop(false)}>
          <Square size={16} aria-hidden="true" />
          Stop
        </PanelButton>
        <PanelButton className={joinClassNames('h-10', BLUE_BUTTON)} title="Stop and immediately transcribe" disabled={stopping} onClick={() => onStop(true)}>
          <Square size={16} aria-hidden="true" />
          Stop &amp; Transcribe
        </PanelButton>
      </div>
    </div>
  );
}
