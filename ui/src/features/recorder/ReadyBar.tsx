import { LoaderCircle, X } from 'lucide-react';

import { joinClassNames } from '../../lib/joinClassNames';
import { BLUE_BUTTON, LIGHT_BUTTON, PanelButton } from './PanelButton';
import { formatElapsed } from './recorderFormats';
import { otherSideOf } from '../transcription';
import { BOTH_SIDES_FAILED_TEXT, CHECKING_CREDIT_TEXT, missingNote, sideLeftText } from './recorderTexts';
import type { ReadyBusy, ReadyRecording } from './recorderTypes';

export interface ReadyBarProps {
  recording: ReadyRecording;
  // Why Transcribe is unavailable for now: the credit being checked, or a transcription running.
  busy: ReadyBusy | null;
  cloudBlockedReason: string | null;
  onTranscribe: () => void;
  onSaveCopy: () => void;
  onDiscard: () => void;
}

// What the ready view says beside the length: what is missing, and which meeting sides are left.
function noteOf(recording: ReadyRecording): string | null {
  const notes = [missingNote(recording)];
  if (recording.kind === 'meeting' && recording.retry !== null) {
    const { retry } = recording;
    notes.push(retry.left === 'both' ? BOTH_SIDES_FAILED_TEXT : sideLeftText(otherSideOf(retry.partial.heard.side)));
  }
  const said = notes.filter((note) => note !== null);
  return said.length === 0 ? null : said.join(' ');
}

// The recording that is ready: transcribe it, save a copy, or discard it. Discard is not offered
// while a transcription runs or its credit is checked: the file goes only once it has settled.
export function ReadyBar({ recording, busy, cloudBlockedReason, onTranscribe, onSaveCopy, onDiscard }: ReadyBarProps) {
  const note = noteOf(recording);
  const isBusy = busy !== null;
  return (
    <div className="flex flex-wrap items-center gap-2 rounded-lg bg-green-50 px-3 py-2 dark:bg-green-950/40">
      {/* The text takes the room beside the buttons and wraps there; only in a narrow window do
          the buttons, kept together, go below it. */}
      <div className="flex min-w-0 flex-[1_1_16rem] flex-col">
        <span className="text-sm font-medium text-green-800 dark:text-green-200">
          {recording.seconds === null ? 'Recording ready' : `Recording ready (${formatElapsed(recording.seconds)})`}
        </span>
        {note !== null && <span className="text-xs text-amber-800 dark:text-amber-200">{note}</span>}
      </div>
      <div className="ml-auto flex shrink-0 items-center gap-2">
        <PanelButton
          className={joinClassNames('h-10', isBusy ? '' : BLUE_BUTTON)}
          busy={isBusy}
          title={isBusy ? undefined : (cloudBlockedReason ?? undefined)}
          onClick={onTranscribe}
        >
          {isBusy ? (
            <>
              <LoaderCircle size={16} className="animate-spin" aria-hidden="true" />
              {busy === 'checkingCredit' ? CHECKING_CREDIT_TEXT : 'Transcribing…'}
            </>
          ) : (
            'Transcribe'
          )}
        </PanelButton>
        <PanelButton className={joinClassNames('h-10', LIGHT_BUTTON)} title="Save a copy to your computer" onClick={onSaveCopy}>
          Save Copy
        </PanelButton>
        {!isBusy && (
          <button
            type="button"
            title="Discard recording (or save first)"
            aria-label="Discard recording (or save first)"
            onClick={onDiscard}
            className="inline-flex h-10 w-10 items-center justify-center rounded-lg text-slate-500 hover:bg-red-50 hover:text-red-600 dark:text-slate-400 dark:hover:bg-red-950/40 dark:hover:text-red-400"
          >
            <X size={18} aria-hidden="true" />
          </button>
        )}
      </div>
    </div>
  );
}
