// @vitest-environment jsdom
// Recordings, uploads and recovered recordings in the panel against the fake native side.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import type { Recoverable, RecoveredFiles } from '../recovery';
import { isInert } from '../../testing/buttons';
import { FakeMediaRecorder, MIC, MIX, SYS, benchForEachTest, button, discardReady, meetingThen, offeredMeeting, queryButton, recordPieces, renderPanel, startMeeting, untilRecording } from './panelFixture';
import { writeFailedNothingKeptText } from './recorderTexts';

const bench = benchForEachTest();

const appended = () => bench.native.callsOf('append_temp_audio').map((a) => atob(String(a['audioBase64'])));
const filesSent = () => bench.native.callsOf('transcribe_audio').map((a) => a['filePath']);
const recovered = (files: RecoveredFiles): Recoverable => ({ ...files, sizeBytes: 10, modifiedEpochMs: 0, durationSeconds: 5.4, waitingCount: 1 });

// A transcription that waits until the test lets it answer.
function holdTranscriptions() {
  const waiting: (() => void)[] = [];
  bench.native.answer('transcribe_audio', (args) => new Promise((resolve) => waiting.push(() => resolve({ text: `heard ${String(args['filePath'])}`, segments: [] }))));
  return () => act(() => waiting.splice(0).forEach((answer) => answer()));
}
const dropFile = (path: string) => act(() => bench.native.emit('zelmar://drag-drop', { paths: [path], position: { x: 1, y: 1 } }));

describe('RecorderPanel recordings on disk', () => {
  it('a double click on Record opens one microphone into one file, written piece by piece in order', async () => {
    let answerFirst: () => void = () => undefined;
    bench.native.answer('append_temp_audio', (args) =>
      atob(String(args['audioBase64'])) === 'one' ? new Promise((resolve) => (answerFirst = () => resolve(null))) : null,
    );
    renderPanel();
    const start = FakeMediaRecorder.nextStart();
    fireEvent.click(button('Record'));
    fireEvent.click(button('Record'));
    await untilRecording(start);
    FakeMediaRecorder.made[0]!.deliver('one');
    FakeMediaRecorder.made[0]!.deliver('two');
    await waitFor(() => expect(appended()).toEqual(['one']));
    // The second piece waits for the first to be on disk.
    await act(async () => new Promise((resolve) => setTimeout(resolve, 10)));
    expect(appended()).toEqual(['one']);
    act(() => answerFirst());
    await waitFor(() => expect(appended()).toEqual(['one', 'two']));
    fireEvent.click(button('Stop'));
    await screen.findByText('Recording ready (0:00)');
    expect(bench.getUserMedia).toHaveBeenCalledTimes(1);
    expect(FakeMediaRecorder.made).toHaveLength(1);
    expect(bench.native.callsOf('create_temp_recording')).toEqual([{ extension: 'webm', systemPath: null }]);
    // Stop adds only the last piece; the whole recording never travels again.
    expect(appended()).toEqual(['one', 'two', 'opus']);
    expect(bench.native.callsOf('append_temp_audio').every((a) => a['path'] === MIC)).toBe(true);
    expect(bench.track.stop).toHaveBeenCalled();
  });

  it('after a meeting is discarded, the next recording is transcribed once as "mic"', async () => {
    const props = renderPanel();
    await meetingThen('Stop');
    await screen.findByText('Recording ready (0:00)');
    discardReady();
    await waitFor(() => expect(bench.native.callsOf('delete_temp_audio')).toEqual([{ path: MIX }]));
    await recordPieces();
    fireEvent.click(button('Stop'));
    await screen.findByText('Recording ready (0:00)');
    fireEvent.click(button('Transcribe'));
    await waitFor(() => expect(props.onTranscriptAppend).toHaveBeenCalled());
    expect(bench.native.callsOf('split_meeting_audio')).toEqual([]);
    expect(filesSent()).toEqual([MIC]);
    expect(props.onTranscriptAppend.mock.calls[0]?.[1]).toBe('mic');
  });

  it('a microphone unplugged during a meeting finishes the meeting with what was captured', async () => {
    renderPanel();
    await startMeeting();
    FakeMediaRecorder.made[0]!.deliver('said');
    act(() => bench.track.unplug());
    await screen.findByText(/^Recording ready/);
    expect(bench.native.callsOf('create_temp_recording')).toEqual([{ extension: 'webm', systemPath: SYS }]);
    expect(appended()).toEqual(['said', 'opus']);
    expect(bench.native.callsOf('mix_meeting_audio')).toHaveLength(1);
  });

  it.each([
    {
      name: 'a later write that fails keeps what is on disk as the ready recording and says so',
      failing: 'two',
      said: 'Could not write the recording to disk (Failed to append to temp audio file: No space left on device (os error 28)). What was recorded until then is kept.',
      kept: true,
    },
    {
      name: 'a first write that fails says only that nothing was recorded',
      failing: 'one',
      said: writeFailedNothingKeptText('Failed to append to temp audio file: No space left on device (os error 28)'),
      kept: false,
    },
  ])('$name', async ({ failing, said, kept }) => {
    bench.native.answer('append_temp_audio', (args) => {
      if (atob(String(args['audioBase64'])) === failing) throw { type: 'FileWriteError', message: 'Failed to append to temp audio file: No space left on device (os error 28)' };
      return null;
    });
    const props = renderPanel();
    await recordPieces('one', 'two', 'three');
    await (kept ? screen.findByText('Recording ready (0:00)') : waitFor(() => expect(props.onError).toHaveBeenCalled()));
    await bench.native.settled();
    expect(props.onError.mock.calls).toEqual([[said]]);
    expect(bench.native.callsOf('delete_temp_audio')).toEqual(kept ? [] : [{ path: MIC }]);
  });
});

describe('RecorderPanel keyboard focus', () => {
  // A press that replaces its own bar hands the focus to the control that took its place, not to
  // the page's body: Record to Stop, Stop to Transcribe, Discard to Record.
  it('follows the press from bar to bar', async () => {
    renderPanel();
    const press = (name: string) => {
      const target = button(name);
      target.focus();
      fireEvent.click(target);
    };
    const start = FakeMediaRecorder.nextStart();
    press('Record');
    await untilRecording(start);
    expect(document.activeElement).toBe(button('Stop'));
    press('Stop');
    await screen.findByText('Recording ready (0:00)');
    expect(document.activeElement).toBe(button('Transcribe'));
  });

  it('leaves focus the user put elsewhere', async () => {
    renderPanel();
    const elsewhere = document.body.appendChild(document.createElement('textarea'));
    const start = FakeMediaRecorder.nextStart();
    button('Record').focus();
    fireEvent.click(button('Record'));
    elsewhere.focus();
    await untilRecording(start);
    expect(document.activeElement).toBe(elsewhere);
    elsewhere.remove();
  });
});

describe('RecorderPanel while transcribing', () => {
  it('does not offer Discard while a recording transcribes; the file goes only after it settled', async () => {
    const answer = holdTranscriptions();
    const props = renderPanel();
    await recordPieces('one');
    fireEvent.click(button('Stop & Transcribe'));
    await waitFor(() => expect(filesSent()).toEqual([MIC]));
    expect(queryButton('Discard recording (or save first)')).toBeNull();
    expect(screen.getByRole('status', { name: 'Transcribing audio…' })).toBeTruthy();
    answer();
    await waitFor(() => expect(props.onTranscriptAppend).toHaveBeenCalledWith(`heard ${MIC}`, 'mic'));
    expect(bench.native.callsOf('delete_temp_audio')).toEqual([]);
    discardReady();
    await waitFor(() => expect(bench.native.callsOf('delete_temp_audio')).toEqual([{ path: MIC }]));
    await waitFor(() => expect(props.showToast).toHaveBeenCalledWith('Recording discarded', 'success'));
  });

  it('calls a discard done only once the file is gone: a refused delete says why and keeps the recording ready', async () => {
    const props = renderPanel();
    await recordPieces('one');
    fireEvent.click(button('Stop'));
    await waitFor(() => expect(queryButton('Discard recording (or save first)')).not.toBeNull());
    bench.native.answer('delete_temp_audio', () => {
      throw { type: 'FileReadError', message: "Failed to delete file '/tmp/x': Operation not permitted (os error 1)" };
    });
    discardReady();
    await waitFor(() =>
      expect(props.onError).toHaveBeenCalledWith(
        "The recording was not discarded: Failed to delete file '/tmp/x': Operation not permitted (os error 1). It is still ready — discard it again, or keep it.",
      ),
    );
    expect(props.showToast).not.toHaveBeenCalledWith('Recording discarded', 'success');
    expect(button('Transcribe')).toBeTruthy();
    bench.native.answer('delete_temp_audio', () => null);
    discardReady();
    await waitFor(() => expect(props.showToast).toHaveBeenCalledWith('Recording discarded', 'success'));
    expect(bench.native.callsOf('delete_temp_audio')).toEqual([{ path: MIC }, { path: MIC }]);
    expect(queryButton('Transcribe')).toBeNull();
  });

  it('takes no upload while the microphone starts', async () => {
    let grant: () => void = () => undefined;
    bench.getUserMedia.mockImplementation(() => new Promise((resolve) => (grant = () => resolve({ getTracks: () => [bench.track] }))));
    const props = renderPanel();
    fireEvent.click(button('Record'));
    await waitFor(() => expect(bench.getUserMedia).toHaveBeenCalled());
    expect(isInert(button('Upload'))).toBe(true);
    await waitFor(async () => {
      await dropFile('/home/me/talk.mp3');
      expect(props.showToast).toHaveBeenCalledWith('Stop the current recording first', 'error');
    });
    expect(screen.queryByRole('dialog', { name: 'Voice Count' })).toBeNull();
    const start = FakeMediaRecorder.nextStart();
    act(() => grant());
    await untilRecording(start);
  });

  it('runs an upload as the one transcription: the ready recording waits, and the busy display lasts as long as it runs', async () => {
    const answer = holdTranscriptions();
    const props = renderPanel();
    await recordPieces('one');
    fireEvent.click(button('Stop'));
    await screen.findByText('Recording ready (0:00)');
    await waitFor(async () => {
      await dropFile('/home/me/talk.mp3');
      expect(screen.getByRole('dialog', { name: 'Voice Count' })).toBeTruthy();
    });
    fireEvent.click(button('One voice'));
    await waitFor(() => expect(filesSent()).toEqual(['/home/me/talk.mp3']));
    expect(isInert(button('Transcribing…'))).toBe(true);
    await dropFile('/home/me/other.mp3');
    expect(props.showToast).toHaveBeenCalledWith('Already transcribing — please wait', 'error');
    answer();
    await waitFor(() => expect(props.onTranscriptAppend).toHaveBeenCalledWith('heard /home/me/talk.mp3', 'upload'));
    await waitFor(() => expect(isInert(button('Transcribe'))).toBe(false));
    expect(screen.queryByRole('status', { name: 'Transcribing audio…' })).toBeNull();
    fireEvent.click(button('Transcribe'));
    await waitFor(() => expect(filesSent()).toEqual(['/home/me/talk.mp3', MIC]));
  });

  it('shows the part that runs in the busy overlay', async () => {
    holdTranscriptions();
    renderPanel();
    await recordPieces('one');
    fireEvent.click(button('Stop & Transcribe'));
    await waitFor(() => expect(filesSent()).toEqual([MIC]));
    act(() => bench.native.emit('transcription-progress', { done: 1, total: 6 }));
    await waitFor(() => expect(screen.getByRole('status', { name: 'Transcribing audio…' }).textContent).toContain('Part 2 of 6'));
  });
});

describe('RecorderPanel while the credit is checked', () => {
  // The credit check is part of what spends credit: from the first press its button is disabled
  // and says so, a second press does nothing, nothing is sent, and the overlay claims no
  // transcription before the credit is confirmed. Without credit, the recorder is as before.
  it.each([
    { press: 'Record Online Meeting', ok: true, sent: 'start_system_audio_capture' },
    { press: 'Record Online Meeting', ok: false, sent: 'start_system_audio_capture' },
    { press: 'Transcribe', ok: true, sent: 'transcribe_audio' },
    { press: 'Transcribe', ok: false, sent: 'transcribe_audio' },
  ])('$press is busy from the first press until the credit is known (credit: $ok)', async ({ press, ok, sent }) => {
    let answer: (ok: boolean) => void = () => undefined;
    const props = renderPanel({ credit: new Promise<boolean>((resolve) => (answer = resolve)) });
    if (press === 'Transcribe') {
      await recordPieces();
      fireEvent.click(button('Stop'));
      await screen.findByText('Recording ready (0:00)');
    } else {
      await offeredMeeting();
    }
    const pressed = button(press);
    act(() => pressed.focus());
    fireEvent.click(pressed);
    fireEvent.click(pressed);
    expect(button('Checking credit…')).toBe(pressed);
    expect(isInert(pressed)).toBe(true);
    // Busy, not disabled: the keyboard focus stays on it.
    expect(pressed.disabled).toBe(false);
    expect(document.activeElement).toBe(pressed);
    expect(screen.queryByRole('status', { name: 'Transcribing audio…' })).toBeNull();
    expect(screen.queryAllByRole('status', { name: 'Checking credit…' })).toHaveLength(press === 'Transcribe' ? 1 : 0);
    await act(() => bench.native.settled());
    expect(bench.native.callsOf(sent)).toEqual([]);
    expect(props.ensureCredit).toHaveBeenCalledTimes(1);

    await act(async () => answer(ok));
    await act(() => bench.native.settled());
    expect(bench.native.callsOf(sent)).toHaveLength(ok ? 1 : 0);
    expect(screen.queryByRole('button', { name: 'Checking credit…' })).toBeNull();
    if (!ok) expect(isInert(button(press))).toBe(false);
    expect(props.onError).not.toHaveBeenCalled();
  });
});

describe('RecorderPanel recovered recordings', () => {
  it('refuses a recovered recording while another is ready, and takes it once idle with its own length', async () => {
    const props = renderPanel();
    await recordPieces();
    fireEvent.click(button('Stop'));
    await screen.findByText('Recording ready (0:00)');
    props.restore(recovered({ kind: 'mic', path: '/tmp/zelmar_zevuruvov_old.webm' }));
    await waitFor(() => expect(props.onHeldRestored).toHaveBeenCalledWith(false));
    props.restore(null);
    discardReady();
    await screen.findByRole('button', { name: 'Record' });
    props.restore(recovered({ kind: 'mic', path: '/tmp/zelmar_zevuruvov_old.webm' }));
    await screen.findByText('Recording ready (0:05)');
    expect(props.onHeldRestored).toHaveBeenLastCalledWith(true);
  });

  it('mixes recovered meeting tracks with no offset, says it took them once mixed, and transcribes the mix as a meeting', async () => {
    let mixed: () => void = () => undefined;
    bench.native.answer('mix_meeting_audio', () => new Promise((resolve) => (mixed = () => resolve({ path: MIX, keptTracks: null, shortfallMs: 0, durationSeconds: 5.2, complete: true }))));
    const props = renderPanel();
    props.restore(recovered({ kind: 'meetingTracks', micPath: MIC, systemPath: SYS }));
    await screen.findByText('Finishing the meeting…');
    await waitFor(() => expect(bench.native.callsOf('mix_meeting_audio')).toEqual([{ micPath: MIC, systemPath: SYS, sysLeadMs: 0 }]));
    expect(props.onHeldRestored).not.toHaveBeenCalled();
    act(() => mixed());
    await screen.findByText('Recording ready (0:05)');
    expect(props.onHeldRestored).toHaveBeenCalledWith(true);
    fireEvent.click(button('Transcribe'));
    await waitFor(() => expect(props.onTranscriptAppend).toHaveBeenCalled());
    expect(props.onTranscriptAppend.mock.calls[0]?.[1]).toBe('meeting');
  });
});
