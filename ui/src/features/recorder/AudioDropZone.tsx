import { FileHeadphone, LoaderCircle, Upload } from 'lucide-react';
import { type ReactNode, useEffect, useState } from 'react';

import { onDragDropEvent } from '../../lib/ipc';
import { logger } from '../../lib/logger';
import { useLatest } from '../../lib/useLatest';
import { OVERLAY_LEVEL } from '../../lib/overlay';
import { SUPPORTED_AUDIO_EXTENSIONS } from '../transcription';
import { acceptedDropPaths } from './dropLogic';
import { CHECKING_CREDIT_TEXT } from './recorderTexts';

export interface AudioDropZoneProps {
  onFileDrop: (path: string) => void;
  // What the busy overlay over the window says: the credit checked before a transcription (nothing
  // is sent yet), or the transcription itself; null: no overlay.
  busy?: 'checkingCredit' | 'transcribing' | null;
  // The part of a long transcription now running, kept in sight above the blur.
  progressText?: string | null;
  disabled?: boolean;
  children: ReactNode;
}

const SUPPORTED_LINE = `Supported: ${SUPPORTED_AUDIO_EXTENSIONS.map((e) => `.${e}`).join(', ')}`;

function Overlay({ children, label }: { children: ReactNode; label?: string }) {
  return (
    <div
      role={label === undefined ? undefined : 'status'}
      aria-label={label}
      className="pointer-events-none fixed inset-0 flex flex-col items-center justify-center gap-3 border-2 border-dashed border-blue-500 bg-blue-500/10 text-blue-900 backdrop-blur-[4px] transition-all duration-200 animate-in fade-in dark:text-blue-100"
      style={{ zIndex: OVERLAY_LEVEL.dropZone }}
    >
      {children}
    </div>
  );
}

// Makes the whole window a target for audio files dragged in from the desktop; the first
// accepted file of a drop goes to the owner.
export function AudioDropZone({ onFileDrop, busy = null, progressText = null, disabled = false, children }: AudioDropZoneProps) {
  const [isDragHovering, setIsDragHovering] = useState(false);
  const latestOnFileDrop = useLatest(onFileDrop);

  useEffect(() => {
    if (disabled) return undefined;
    let cancelled = false;
    let unlisten: (() => void) | null = null;
    onDragDropEvent(({ payload }) => {
      if (payload.type === 'enter' || payload.type === 'over') {
        setIsDragHovering(true);
      } else if (payload.type === 'drop') {
        const first = acceptedDropPaths(payload.paths)[0];
        if (first !== undefined) latestOnFileDrop.current(first);
        setIsDragHovering(false);
      } else {
        setIsDragHovering(false);
      }
    }).then(
      (stop) => {
        if (cancelled) stop();
        else unlisten = stop;
      },
      (failure: unknown) => logger.error('Failed to set up drag-drop listener:', failure),
    );
    return () => {
      cancelled = true;
      unlisten?.();
    };
  }, [disabled, latestOnFileDrop]);

  return (
    <div className="h-full w-full">
      {children}
      {isDragHovering && busy === null && !disabled && (
        <Overlay>
          <div className="relative">
            <Upload size={48} className="animate-bounce" aria-hidden="true" />
            <FileHeadphone size={20} className="absolute -bottom-1 -right-2" aria-hidden="true" />
          </div>
          <p className="text-lg font-semibold">Drop audio file to transcribe</p>
          <p className="text-sm opacity-80">{SUPPORTED_LINE}</p>
        </Overlay>
      )}
      {busy === 'checkingCredit' && (
        <Overlay label={CHECKING_CREDIT_TEXT}>
          <LoaderCircle size={48} className="animate-spin" aria-hidden="true" />
          <p className="text-lg font-semibold">{CHECKING_CREDIT_TEXT}</p>
          <p className="text-sm opacity-80">Nothing is sent before your credit is confirmed</p>
        </Overlay>
      )}
      {busy === 'transcribing' && (
        <Overlay label="Transcribing audio…">
          <LoaderCircle size={48} className="animate-spin" aria-hidden="true" />
          <p className="text-lg font-semibold">Transcribing audio…</p>
          <p className="text-sm opacity-80">This can take a moment for large files</p>
          {progressText !== null && <p className="text-base font-medium tabular-nums">{progressText}</p>}
        </Overlay>
      )}
    </div>
  );
}
