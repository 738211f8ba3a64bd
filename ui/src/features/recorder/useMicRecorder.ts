import { useCallback, useEffect, useRef, useState } from 'react';

import { call } from '../../lib/commands';
import {
  DEFAULT_BLOB_TYPE,
  SAVE_FAILED_TEXT,
  blobToBase64,
  exceptionMessage,
  microphoneErrorText,
  pickRecorderFormat,
  type RecorderFormat,
} from './recorderLogic';

export interface MicRecorder {
  isRecording: boolean;
  recordingDuration: number;
  recordingFilePath: string | null;
  hasRecording: boolean;
  recordingError: string | null;
  mediaStream: MediaStream | null;
  startRecording: () => Promise<void>;
  stopRecording: () => void;
  clearRecording: () => void;
  replaceRecording: (path: string) => void;
}

function releaseStream(stream: MediaStream | null): void {
  stream?.getTracks().forEach((track) => track.stop());
}

// Records the microphone in one-second pieces and, once stopped, stores the whole recording as
// one temporary file on the native side. The file stays until `clearRecording`.
export function useMicRecorder(): MicRecorder {
  const [isRecording, setIsRecording] = useState(false);
  const [recordingDuration, setRecordingDuration] = useState(0);
  const [recordingFilePath, setRecordingFilePath] = useState<string | null>(null);
  const [recordingError, setRecordingError] = useState<string | null>(null);
  const [mediaStream, setMediaStream] = useState<MediaStream | null>(null);

  const recorder = useRef<MediaRecorder | null>(null);
  const stream = useRef<MediaStream | null>(null);
  const pieces = useRef<Blob[]>([]);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const startedAt = useRef(0);
  const filePath = useRef<string | null>(null);
  filePath.current = recordingFilePath;

  const stopTimer = useCallback(() => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  const forgetStream = useCallback(() => {
    releaseStream(stream.current);
    stream.current = null;
    setMediaStream(null);
  }, []);

  const save = useCallback(
    async (format: RecorderFormat) => {
      stopTimer();
      const blob = new Blob(pieces.current, { type: format.mimeType || DEFAULT_BLOB_TYPE });
      pieces.current = [];
      forgetStream();
      try {
        const audioBase64 = await blobToBase64(blob);
        const path = await call('save_temp_audio', { audioBase64, extension: format.extension });
        setRecordingFilePath(path);
      } catch (failure) {
        setRecordingError(exceptionMessage(failure, SAVE_FAILED_TEXT));
      }
      setIsRecording(false);
    },
    [forgetStream, stopTimer],
  );

  const startRecording = useCallback(async () => {
    setRecordingError(null);
    try {
      const microphone = await navigator.mediaDevices.getUserMedia({ audio: true });
      stream.current = microphone;
      setMediaStream(microphone);
      const format = pickRecorderFormat((type) => MediaRecorder.isTypeSupported(type));
      const next = format.mimeType
        ? new MediaRecorder(microphone, { mimeType: format.mimeType })
        : new MediaRecorder(microphone);
      pieces.current = [];
      next.ondataavailable = (event) => {
        if (event.data.size > 0) pieces.current.push(event.data);
      };
      next.onstop = () => void save(format);
      recorder.current = next;
      next.start(1000);
      setIsRecording(true);
      startedAt.current = Date.now();
      setRecordingDuration(0);
      stopTimer();
      timer.current = setInterval(() => {
        setRecordingDuration(Math.floor((Date.now() - startedAt.current) / 1000));
      }, 1000);
    } catch (failure) {
      forgetStream();
      const failed = recorder.current;
      recorder.current = null;
      if (failed !== null) {
        failed.onstop = null;
        if (failed.state === 'recording') failed.stop();
      }
      setRecordingError(microphoneErrorText(failure));
    }
  }, [forgetStream, save, stopTimer]);

  const stopRecording = useCallback(() => {
    if (recorder.current?.state === 'recording') recorder.current.stop();
  }, []);

  const clearRecording = useCallback(() => {
    stopTimer();
    forgetStream();
    const current = recorder.current;
    if (current !== null && current.state === 'recording') {
      current.onstop = null;
      current.stop();
    }
    const path = filePath.current;
    if (path !== null) call('delete_temp_audio', { path }).catch(() => undefined);
    recorder.current = null;
    pieces.current = [];
    setIsRecording(false);
    setRecordingDuration(0);
    setRecordingFilePath(null);
    filePath.current = null;
    setRecordingError(null);
  }, [forgetStream, stopTimer]);

  const replaceRecording = useCallback((path: string) => {
    filePath.current = path;
    setRecordingFilePath(path);
  }, []);

  // The microphone and the timer go with the page's recorder.
  useEffect(
    () => () => {
      stopTimer();
      releaseStream(stream.current);
    },
    [stopTimer],
  );

  return {
    isRecording,
    recordingDuration,
    recordingFilePath,
    hasRecording: recordingFilePath !== null,
    recordingError,
    mediaStream,
    startRecording,
    stopRecording,
    clearRecording,
    replaceRecording,
  };
}
