import { useCallback, useLayoutEffect, useRef, useState } from 'react';

import { call } from '../../lib/commands';
import { errorText } from '../../lib/errorText';
import { useNativeEvent } from '../../lib/useNativeEvent';
import { IDLE, reduceRecorder } from './recorderLogic';
import { captureStartFailedText } from './recorderTexts';
import type { MeetingRetry, RecorderEffect, RecorderEvent, RecorderState, TranscriptionJob } from './recorderTypes';
import { useMicRecorder } from './useMicRecorder';

// What the machine's effects need from the panel.
export interface RecorderPorts {
  // Whether the credit allows what is about to spend it (false: the question is the cloud's).
  checkCredit: () => boolean | Promise<boolean>;
  // Runs one transcription; resolves with what a meeting's transcription left to send.
  transcribe: (job: TranscriptionJob) => Promise<MeetingRetry | 'unchanged'>;
  report: (text: string) => void;
  toast: (text: string, tone: 'success' | 'warning' | 'info' | 'error') => void;
  restored: (accepted: boolean) => void;
}

export interface RecorderMachine {
  state: RecorderState;
  dispatch: (event: RecorderEvent) => void;
  // Whole seconds of the running take, and its microphone for the live trace.
  recordingDuration: number;
  mediaStream: MediaStream | null;
}

// Hosts the recorder's state machine and carries out its effects, feeding their outcomes back
// as events. Events are queued and run in order, so an effect that dispatches at once meets the
// state its own event left, and a second event in the same moment (a double click) meets the
// state the first one left.
export function useRecorderMachine(ports: RecorderPorts): RecorderMachine {
  const machine = useRef<RecorderState>(IDLE);
  const [state, setState] = useState<RecorderState>(IDLE);
  const queue = useRef<RecorderEvent[]>([]);
  const draining = useRef(false);
  const runEffect = useRef<(effect: RecorderEffect) => void>(() => undefined);

  const dispatch = useCallback((event: RecorderEvent) => {
    queue.current.push(event);
    if (draining.current) return;
    draining.current = true;
    try {
      for (let next = queue.current.shift(); next !== undefined; next = queue.current.shift()) {
        const { state: after, effects } = reduceRecorder(machine.current, next);
        machine.current = after;
        setState(after);
        effects.forEach((effect) => runEffect.current(effect));
      }
    } finally {
      draining.current = false;
    }
  }, []);

  const mic = useMicRecorder(dispatch);
  // The meeting stops at once when its other side can no longer be written, as it does for the
  // microphone's file.
  useNativeEvent('system-audio-failed', ({ error }) => dispatch({ type: 'captureFailed', error }));

  // Taken anew after every rendering, so an effect meets the latest settings and credential.
  useLayoutEffect(() => {
    runEffect.current = (effect: RecorderEffect) => {
      switch (effect.type) {
        case 'checkCredit':
          Promise.resolve()
            .then(ports.checkCredit)
            .then(
              (ok) => dispatch({ type: 'creditChecked', ok }),
              (failure: unknown) => {
                ports.report(errorText(failure));
                dispatch({ type: 'creditChecked', ok: false });
              },
            );
          return;
        case 'startCapture':
          call('start_system_audio_capture').then(
            ({ path }) => dispatch({ type: 'captureStarted', systemPath: path }),
            (failure: unknown) => dispatch({ type: 'captureStartFailed', error: captureStartFailedText(failure) }),
          );
          return;
        case 'startMic':
          mic.startMic(effect.systemPath);
          return;
        case 'stopMic':
          mic.stopMic();
          return;
        case 'stopCapture':
          call('stop_system_audio_capture').then(
            ({ path, startedAtEpochMs, peak, writeError }) =>
              dispatch({ type: 'captureStopped', systemPath: path, startedAtEpochMs, peak, writeError }),
            (failure: unknown) => dispatch({ type: 'captureStopFailed', error: errorText(failure) }),
          );
          return;
        case 'abandonCapture':
          call('stop_system_audio_capture')
            .then(({ path }) => call('delete_temp_audio', { path }))
            .catch(() => undefined);
          return;
        case 'mix':
          call('mix_meeting_audio', { micPath: effect.micPath, systemPath: effect.systemPath, sysLeadMs: effect.sysLeadMs }).then(
            (mix) => dispatch({ type: 'mixDone', ...mix }),
            (failure: unknown) => dispatch({ type: 'mixFailed', error: errorText(failure) }),
          );
          return;
        case 'transcribe': {
          const { job } = effect;
          // Whatever happens, the recorder leaves "transcribing": a failure that escaped the
          // transcription would otherwise hold every control disabled.
          ports.transcribe(job).then(
            (retry) => dispatch({ type: 'transcribed', retry }),
            (failure: unknown) => {
              ports.report(errorText(failure));
              dispatch({ type: 'transcribed', retry: 'unchanged' });
            },
          );
          return;
        }
        case 'delete':
          effect.paths.forEach((path) => call('delete_temp_audio', { path }).catch(() => undefined));
          return;
        case 'discardFiles': {
          const { paths, saved } = effect;
          void (async () => {
            for (const [index, path] of paths.entries()) {
              try {
                await call('delete_temp_audio', { path });
              } catch (failure) {
                dispatch({ type: 'discardFailed', saved, error: errorText(failure), left: paths.slice(index) });
                return;
              }
            }
            dispatch({ type: 'discarded', saved });
          })();
          return;
        }
        case 'report':
          ports.report(effect.text);
          return;
        case 'toast':
          ports.toast(effect.text, effect.tone);
          return;
        case 'restored':
          ports.restored(effect.accepted);
          return;
      }
    };
  });

  return { state, dispatch, recordingDuration: mic.recordingDuration, mediaStream: mic.mediaStream };
}
