import { useCallback, useEffect, useRef, useState } from 'react';

import { call } from '../../lib/commands';
import { useLatest } from '../../lib/useLatest';
import { errorText } from '../../lib/errorText';
import { blobToBase64, microphoneErrorText, pickRecorderFormat } from './recorderFormats';
import { recordingFileFailedText } from './recorderTexts';
import type { RecorderEvent } from './recorderTypes';

// What the microphone tells the recorder's state machine.
export type MicEvent = Extract<RecorderEvent, { type: 'micStarted' | 'micStartFailed' | 'micEnded' | 'writeFailed' | 'stopped' }>;

export interface MicRecorder {
  // Whole seconds of the running or last recording.
  recordingDuration: number;
  // The microphone while it records, for the live trace.
  mediaStream: MediaStream | null;
  // Opens the microphone and records into a new temporary file (named after the meeting's
  // system track when one is given). Ignored while a take runs.
  startMic: (systemPath: string | null) => void;
  // Stops the take; `stopped` follows once its last piece is on disk.
  stopMic: () => void;
}

// The recording's file: its pieces' writes, one after another and in order.
interface Disk {
  path: string;
  writes: Promise<void>;
  bytesWritten: number;
  writeError: string | null;
}

interface Running {
  stream: MediaStream;
  recorder: MediaRecorder;
  disk: Disk;
  startedAtMs: number;
  recorderStopped: Promise<void>;
}

// One run of the microphone, from the request for it until its last piece is written.
type Take =
  | { phase: 'opening'; stream: MediaStream | null; path: string | null }
  | ({ phase: 'recording' } & Running)
  // The microphone ended on its own and said so; the machine's stop follows.
  | ({ phase: 'ended' } & Running)
  | ({ phase: 'stopping' } & Running);

function releaseStream(stream: MediaStream | null): void {
  stream?.getTracks().forEach((track) => track.stop());
}

// Records the microphone in one-second pieces, each written to the recording's temporary file
// as it arrives, so that nothing but the piece on its way lives in the page and an abrupt end of
// the app loses at most that piece. Reports what happens as events; decides nothing itself.
export function useMicRecorder(onEvent: (event: MicEvent) => void): MicRecorder {
  const [recordingDuration, setRecordingDuration] = useState(0);
  const [mediaStream, setMediaStream] = useState<MediaStream | null>(null);
  const take = useRef<Take | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const emit = useLatest(onEvent);

  const stopTimer = useCallback(() => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  const isRunning = (disk: Disk) => {
    const current = take.current;
    return current !== null && current.phase !== 'opening' && current.disk === disk ? current : null;
  };

  const write = useCallback((disk: Disk, piece: Blob) => {
    disk.writes = disk.writes.then(async () => {
      // After a failed write the file ends on the last whole piece; later pieces would leave a gap.
      if (disk.writeError !== null) return;
      try {
        await call('append_temp_audio', { path: disk.path, audioBase64: await blobToBase64(piece) });
        disk.bytesWritten += piece.size;
      } catch (failure) {
        disk.writeError = errorText(failure);
        if (isRunning(disk)?.phase === 'recording') emit.current({ type: 'writeFailed', error: disk.writeError });
      }
    });
  }, [emit]);

  const sayEnded = useCallback((disk: Disk) => {
    const current = isRunning(disk);
    if (current?.phase !== 'recording') return;
    take.current = { ...current, phase: 'ended' };
    emit.current({ type: 'micEnded' });
  }, [emit]);

  const startMic = useCallback(
    (systemPath: string | null) => {
      if (take.current !== null) return;
      const opening: Take & { phase: 'opening' } = { phase: 'opening', stream: null, path: null };
      take.current = opening;
      const fail = (text: string) => {
        releaseStream(opening.stream);
        setMediaStream(null);
        if (opening.path !== null) call('delete_temp_audio', { path: opening.path }).catch(() => undefined);
        take.current = null;
        emit.current({ type: 'micStartFailed', error: text });
      };
      void (async () => {
        try {
          opening.stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        } catch (failure) {
          fail(microphoneErrorText(failure));
          return;
        }
        const stream = opening.stream;
        setMediaStream(stream);
        const format = pickRecorderFormat((type) => MediaRecorder.isTypeSupported(type));
        try {
          opening.path = await call('create_temp_recording', { extension: format.extension, systemPath });
        } catch (failure) {
          fail(recordingFileFailedText(failure));
          return;
        }
        const disk: Disk = { path: opening.path, writes: Promise.resolve(), bytesWritten: 0, writeError: null };
        let markStopped = () => undefined as void;
        const recorderStopped = new Promise<void>((resolve) => (markStopped = resolve));
        let recorder: MediaRecorder;
        try {
          recorder = format.mimeType ? new MediaRecorder(stream, { mimeType: format.mimeType }) : new MediaRecorder(stream);
          recorder.ondataavailable = (event) => {
            if (event.data.size > 0) write(disk, event.data);
          };
          recorder.onstop = () => {
            markStopped();
            sayEnded(disk);
          };
          stream.getTracks().forEach((track) => track.addEventListener('ended', () => sayEnded(disk)));
          recorder.start(1000);
        } catch (failure) {
          fail(microphoneErrorText(failure));
          return;
        }
        const startedAtMs = Date.now();
        take.current = { phase: 'recording', stream, recorder, disk, startedAtMs, recorderStopped };
        setRecordingDuration(0);
        stopTimer();
        timer.current = setInterval(() => setRecordingDuration(Math.floor((Date.now() - startedAtMs) / 1000)), 1000);
        emit.current({ type: 'micStarted', path: disk.path, startedAtMs });
      })();
    },
    [emit, sayEnded, stopTimer, write],
  );

  const stopMic = useCallback(() => {
    const current = take.current;
    if (current === null || current.phase === 'opening' || current.phase === 'stopping') return;
    take.current = { ...current, phase: 'stopping' };
    stopTimer();
    const seconds = Math.floor((Date.now() - current.startedAtMs) / 1000);
    setRecordingDuration(seconds);
    const wasRecording = current.recorder.state !== 'inactive';
    if (wasRecording) current.recorder.stop();
    void (async () => {
      // The last piece arrives before the recorder's stop, so its write is queued by then.
      if (wasRecording) await current.recorderStopped;
      await current.disk.writes;
      releaseStream(current.stream);
      setMediaStream(null);
      take.current = null;
      const { writeError, bytesWritten } = current.disk;
      emit.current({ type: 'stopped', writeError, empty: bytesWritten === 0, seconds });
    })();
  }, [emit, stopTimer]);

  // The microphone and the timer go with the panel; the file stays for the next start's recovery.
  useEffect(
    () => () => {
      stopTimer();
      const current = take.current;
      take.current = null;
      if (current === null) return;
      if (current.phase !== 'opening' && current.recorder.state !== 'inactive') current.recorder.stop();
      releaseStream(current.stream);
    },
    [stopTimer],
  );

  return { recordingDuration, mediaStream, startMic, stopMic };
}
