import { useCallback, useEffect, useRef, useState } from 'react';

import { call } from '../../lib/commands';
import { errorText } from '../../lib/errorText';
import {
  type RecorderEvent,
  blobToBase64,
  microphoneErrorText,
  pickRecorderFormat,
  recordingFileFailedText,
} from './recorderLogic';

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

// One run of the microphone, from the request for it until its last piece is written.
interface Take {
  stream: MediaStream | null;
  recorder: MediaRecorder | null;
  path: string | null;
  // The pieces' writes, one after another and in order.
  writes: Promise<void>;
  bytesWritten: number;
  writeError: string | null;
  writeErrorSaid: boolean;
  stopAsked: boolean;
  endSaid: boolean;
  recorderStopped: Promise<void>;
  markRecorderStopped: () => void;
}

function newTake(): Take {
  let markRecorderStopped = () => undefined as void;
  const recorderStopped = new Promise<void>((resolve) => (markRecorderStopped = resolve));
  return {
    stream: null,
    recorder: null,
    path: null,
    writes: Promise.resolve(),
    bytesWritten: 0,
    writeError: null,
    writeErrorSaid: false,
    stopAsked: false,
    endSaid: false,
    recorderStopped,
    markRecorderStopped,
  };
}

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
  const emit = useRef(onEvent);
  emit.current = onEvent;

  const stopTimer = useCallback(() => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  const release = useCallback((current: Take) => {
    releaseStream(current.stream);
    current.stream = null;
    setMediaStream(null);
  }, []);

  const write = useCallback((current: Take, piece: Blob) => {
    current.writes = current.writes.then(async () => {
      // After a failed write the file ends on the last whole piece; later pieces would leave a gap.
      if (current.writeError !== null || current.path === null) return;
      try {
        await call('append_temp_audio', { path: current.path, audioBase64: await blobToBase64(piece) });
        current.bytesWritten += piece.size;
      } catch (failure) {
        current.writeError = errorText(failure);
        if (!current.stopAsked) {
          current.writeErrorSaid = true;
          emit.current({ type: 'writeFailed', error: current.writeError });
        }
      }
    });
  }, []);

  const sayEnded = useCallback((current: Take) => {
    if (current.stopAsked || current.endSaid || take.current !== current) return;
    current.endSaid = true;
    emit.current({ type: 'micEnded' });
  }, []);

  const startMic = useCallback(
    (systemPath: string | null) => {
      if (take.current !== null) return;
      const current = newTake();
      take.current = current;
      const fail = (text: string) => {
        release(current);
        if (current.path !== null) call('delete_temp_audio', { path: current.path }).catch(() => undefined);
        take.current = null;
        emit.current({ type: 'micStartFailed', error: text });
      };
      void (async () => {
        try {
          current.stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        } catch (failure) {
          fail(microphoneErrorText(failure));
          return;
        }
        setMediaStream(current.stream);
        const format = pickRecorderFormat((type) => MediaRecorder.isTypeSupported(type));
        try {
          current.path = await call('create_temp_recording', { extension: format.extension, systemPath });
        } catch (failure) {
          fail(recordingFileFailedText(failure));
          return;
        }
        try {
          const recorder = format.mimeType
            ? new MediaRecorder(current.stream, { mimeType: format.mimeType })
            : new MediaRecorder(current.stream);
          recorder.ondataavailable = (event) => {
            if (event.data.size > 0) write(current, event.data);
          };
          recorder.onstop = () => {
            current.markRecorderStopped();
            sayEnded(current);
          };
          current.stream.getTracks().forEach((track) => track.addEventListener('ended', () => sayEnded(current)));
          current.recorder = recorder;
          recorder.start(1000);
        } catch (failure) {
          fail(microphoneErrorText(failure));
          return;
        }
        const startedAtMs = Date.now();
        setRecordingDuration(0);
        stopTimer();
        timer.current = setInterval(() => setRecordingDuration(Math.floor((Date.now() - startedAtMs) / 1000)), 1000);
        emit.current({ type: 'micStarted', path: current.path, startedAtMs });
      })();
    },
    [release, sayEnded, stopTimer, write],
  );

  const stopMic = useCallback(() => {
    const current = take.current;
    if (current === null || current.recorder === null || current.stopAsked) return;
    current.stopAsked = true;
    stopTimer();
    if (current.recorder.state !== 'inactive') current.recorder.stop();
    else current.markRecorderStopped();
    void (async () => {
      // The last piece arrives before the recorder's stop, so its write is queued by then.
      await current.recorderStopped;
      await current.writes;
      release(current);
      take.current = null;
      emit.current({
        type: 'stopped',
        writeError: current.writeErrorSaid ? null : current.writeError,
        empty: current.bytesWritten === 0,
      });
    })();
  }, [release, stopTimer]);

  // The microphone and the timer go with the panel; the file stays for the next start's recovery.
  useEffect(
    () => () => {
      stopTimer();
      const current = take.current;
      if (current === null) return;
      current.stopAsked = true;
      if (current.recorder !== null && current.recorder.state !== 'inactive') current.recorder.stop();
      releaseStream(current.stream);
    },
    [stopTimer],
  );

  return { recordingDuration, mediaStream, startMic, stopMic };
}
