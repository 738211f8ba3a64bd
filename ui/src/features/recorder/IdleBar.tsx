import { LoaderCircle, Mic, Upload } from 'lucide-react';

import type { SystemAudioSupport } from '../../lib/commands';
import { joinClassNames } from '../../lib/joinClassNames';
import { BLUE_BUTTON, PanelButton } from './PanelButton';
import { BUSY_TOOLTIP, CHECKING_CREDIT_TEXT, CHECKING_CREDIT_TOOLTIP } from './recorderTexts';
import type { IdleBusy } from './recorderTypes';

export interface IdleBarProps {
  // What keeps the starts disabled; null when they are free.
  busy: IdleBusy | null;
  systemAudio: SystemAudioSupport;
  onRecord: () => void;
  onMeeting: () => void;
  onUpload: () => void;
}

const TOOLTIP: Record<IdleBusy, string | undefined> = {
  starting: undefined,
  checkingMeeting: CHECKING_CREDIT_TOOLTIP,
  checkingUpload: CHECKING_CREDIT_TOOLTIP,
  transcribing: BUSY_TOOLTIP,
};

// A start's icon and label, or the spinner and "Checking credit…" while its credit is checked.
function Label({ checking, icon, text }: { checking: boolean; icon: typeof Mic; text: string }) {
  const Icon = checking ? LoaderCircle : icon;
  return (
    <>
      <Icon size={18} className={checking ? 'shrink-0 animate-spin' : 'shrink-0'} aria-hidden="true" />
      {checking ? CHECKING_CREDIT_TEXT : text}
    </>
  );
}

// Record, Record Online Meeting and Upload, in one row of equal widths; in a narrow window the
// row grows so that a label that wraps stays whole.
export function IdleBar({ busy, systemAudio, onRecord, onMeeting, onUpload }: IdleBarProps) {
  const tooltip = busy === null ? undefined : TOOLTIP[busy];
  // Busy, the starts keep the keyboard focus: Upload's does through the voice question and the
  // transcription that follows.
  const isBusy = busy !== null;
  return (
    <div className="grid grid-cols-3 gap-3">
      <PanelButton className="min-h-12 py-2 text-center bg-red-600 text-white hover:bg-red-700" busy={isBusy} title={tooltip} onClick={onRecord}>
        <Label checking={false} icon={Mic} text="Record" />
      </PanelButton>
      <PanelButton
        className={joinClassNames('min-h-12 py-2 text-center', BLUE_BUTTON)}
        disabled={!systemAudio.supported}
        busy={isBusy}
        title={tooltip ?? systemAudio.reason ?? 'Record audio from this meeting'}
        onClick={onMeeting}
      >
        <Label checking={busy === 'checkingMeeting'} icon={Mic} text="Record Online Meeting" />
      </PanelButton>
      <PanelButton
        className="min-h-12 py-2 text-center bg-slate-800 text-white hover:bg-slate-900 dark:bg-slate-600 dark:hover:bg-slate-500"
        busy={isBusy}
        title={tooltip}
        onClick={onUpload}
      >
        <Label checking={busy === 'checkingUpload'} icon={Upload} text="Upload" />
      </PanelButton>
    </div>
  );
}
