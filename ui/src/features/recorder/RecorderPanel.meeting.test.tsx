// @vitest-environment jsdom
// Meetings in the panel against the fake native side: the mix, what survives a failure, and a
// meeting whose one side fails to transcribe.
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { CAPTURE_START, FakeMediaRecorder, HALVES, MIC, MIX, SYS, benchForEachTest, button, discardReady, meetingThen, offeredMeeting, renderPanel, startMeeting } from './panelFixture';
import { BOTH_SIDES_FAILED_TEXT, EDITED_KEPT_TEXT, SILENT_TRACK_TEXT, sideFailedAgainText, sideFailedText } from './recorderTexts';

const bench = benchForEachTest();

const filesSent = () => bench.native.callsOf('transcribe_audio').map((a) => a['filePath']);

describe('RecorderPanel meetings', () => {
  it.each([
    { peak: 0.0049, warns: true },
    { peak: 0.005, warns: false },
  ])("mixes with the capture's lead and warns below the silent peak (peak $peak)", async ({ peak, warns }) => {
    bench.native.answer('stop_system_audio_capture', () => ({ path: SYS, startedAtEpochMs: CAPTURE_START, peak, writeError: null }));
    const props = renderPanel();
    await meetingThen('Stop & Transcribe');
    await waitFor(() => expect(props.onTranscriptAppend).toHaveBeenCalled());
    expect(bench.native.callsOf('mix_meeting_audio')).toEqual([{ micPath: MIC, systemPath: SYS, sysLeadMs: 1250 }]);
    expect(bench.native.callsOf('split_meeting_audio')).toEqual([{ mixedPath: MIX }]);
    expect(props.onTranscriptAppend.mock.calls).toEqual([['[person 1] heard zelmar_zevuruvov_m_meeting_micsplit.mp3\n[person 2] heard zelmar_zevuruvov_m_meeting_syssplit.mp3', 'meeting']]);
    expect(props.showToast.mock.calls.some(([text, type]) => text === SILENT_TRACK_TEXT && type === 'warning')).toBe(warns);
    expect(props.onError).not.toHaveBeenCalled();
  });

  // Half a meeting is never sent on its own: the ready view says what is missing, and the
  // microphone recording goes only when the user presses Transcribe.
  it.each([
    {
      fail: 'mix_meeting_audio',
      error: 'Could not merge the meeting tracks (ffmpeg failed). Your own microphone audio was kept.',
      note: "Incomplete: the two sides could not be merged. Transcribe sends your side only. The other participant's track is kept: Save Copy writes it beside yours.",
    },
    {
      fail: 'stop_system_audio_capture',
      error: 'The system-audio track was lost (ffmpeg failed). Kept your microphone recording.',
      // What the failed stop left on the disk goes with the recording, for Save Copy and Discard.
      note: "Incomplete: the other participant's track did not end cleanly and may be cut short. Transcribe sends your side only. The other participant's track is kept: Save Copy writes it beside yours.",
    },
  ])('after $fail fails, Stop & Transcribe sends nothing until Transcribe is pressed', async ({ fail, error, note }) => {
    bench.native.answer(fail, () => {
      throw { type: 'TranscriptionError', message: 'ffmpeg failed' };
    });
    const props = renderPanel();
    await meetingThen('Stop & Transcribe');
    await screen.findByText(note);
    await bench.native.settled();
    expect(props.onError.mock.calls).toEqual([[error]]);
    expect(filesSent()).toEqual([]);
    fireEvent.click(button('Transcribe'));
    await waitFor(() => expect(props.onTranscriptAppend).toHaveBeenCalledWith('heard zelmar_zevuruvov_m.webm', 'mic'));
    expect(filesSent()).toEqual([MIC]);
    expect(bench.native.callsOf('delete_temp_audio')).toEqual([]);
  });

  it('a short mix keeps its tracks: Save Copy writes all three and Discard deletes all three', async () => {
    bench.native.answer('mix_meeting_audio', () => ({ path: MIX, keptTracks: { micPath: MIC, systemPath: SYS }, shortfallMs: 3000, durationSeconds: 7, complete: false }));
    bench.native.answer('copy_audio_to', (args) => args['destPath']);
    bench.native.answerFacility('dialog:save', () => '/home/u/meeting.m4a');
    const props = renderPanel();
    await meetingThen('Stop');
    await screen.findByText(/^Recording ready/);
    fireEvent.click(button('Save Copy'));
    await waitFor(() => expect(props.showToast).toHaveBeenCalledWith('Recording saved', 'success'));
    expect(bench.native.callsOf('copy_audio_to')).toEqual([
      { sourcePath: MIX, destPath: '/home/u/meeting.m4a' },
      { sourcePath: MIC, destPath: '/home/u/meeting (your side).webm' },
      { sourcePath: SYS, destPath: '/home/u/meeting (other side).wav' },
    ]);
    fireEvent.click(button('Discard recording (or save first)'));
    fireEvent.click(screen.getByRole('button', { name: 'Discard', exact: true } as never));
    await waitFor(() => expect(bench.native.callsOf('delete_temp_audio')).toEqual([{ path: MIC }, { path: SYS }, { path: MIX }]));
  });

  // One side failing keeps the other side's text, and Transcribe then sends the failed side alone
  // and completes the block the first side added, found by its handle: in its place while it
  // stands as added; below it, saying so, when the user changed it (the change stays).
  const MINE = '[person 1] heard zelmar_zevuruvov_m_meeting_micsplit.mp3';
  const THEIRS = '[person 2] heard zelmar_zevuruvov_m_meeting_syssplit.mp3';
  const BOTH = `${MINE}\n${THEIRS}`;
  const corrected = (text: string) => text.replace('heard', 'said');
  it.each([
    { failing: HALVES.remotePath, side: 'remote', kept: MINE, edit: false, final: `Notes.\n\n${BOTH}`, said: ['Meeting transcription complete', 'success'] },
    { failing: HALVES.localPath, side: 'local', kept: THEIRS, edit: false, final: `Notes.\n\n${BOTH}`, said: ['Meeting transcription complete', 'success'] },
    { failing: HALVES.remotePath, side: 'remote', kept: MINE, edit: true, final: `Notes.\n\n${corrected(MINE)}\n\n${BOTH}`, said: [EDITED_KEPT_TEXT, 'info'] },
  ] as const)('a failed $side side (block edited: $edit) is sent again alone and completes its block', async ({ failing, side, kept, edit, final, said }) => {
    let fails = true;
    bench.native.answer('transcribe_audio', (args) => {
      if (fails && args['filePath'] === failing) throw { type: 'NetworkError', message: 'connection reset' };
      return { text: `heard ${String(args['filePath']).split('/').pop()}`, segments: [] };
    });
    const props = renderPanel();
    props.transcript.set('Notes.');
    await meetingThen('Stop & Transcribe');
    await waitFor(() => expect(props.onError).toHaveBeenCalledWith(sideFailedText(side, 'connection reset')));
    expect(props.transcript.get()).toBe(`Notes.\n\n${kept}`);
    expect(props.showToast).not.toHaveBeenCalledWith('Meeting transcription complete', 'success');
    expect(bench.native.callsOf('transcribe_audio')).toHaveLength(2);
    if (edit) props.transcript.set(corrected(props.transcript.get()));

    fails = false;
    await screen.findByText(/still to be transcribed/);
    fireEvent.click(button('Transcribe'));
    await waitFor(() => expect(props.onTranscriptAppend).toHaveBeenCalledTimes(2));
    expect(props.transcript.get()).toBe(final);
    expect(filesSent().slice(2)).toEqual([failing]);
    await waitFor(() => expect(props.showToast).toHaveBeenCalledWith(...said));
    expect(props.onError).toHaveBeenCalledTimes(1);
  });

  // A side that fails again, or both sides failing, leave the transcript as it is; the message
  // names the side and that Transcribe tries again, not the service's raw error, and the ready
  // view says what is left.
  it('says which side failed again, and when both sides failed, the ready view says so', async () => {
    bench.native.answer('transcribe_audio', (args) => {
      if (args['filePath'] === HALVES.remotePath) throw { type: 'ApiError', message: { provider: 'Zelmar Cloud', status: 500, message: 'upstream timeout (POST http://127.0.0.1:9/v1/audio/transcriptions)' } };
      return { text: 'heard mine', segments: [] };
    });
    const props = renderPanel();
    await meetingThen('Stop & Transcribe');
    await screen.findByText("The other participant's side is still to be transcribed.");
    fireEvent.click(button('Transcribe'));
    await waitFor(() => expect(props.onError).toHaveBeenLastCalledWith(sideFailedAgainText('remote')));
    expect(sideFailedAgainText('remote')).not.toMatch(/127\.0\.0\.1|upstream/);
    expect(props.transcript.get()).toBe('[person 1] heard mine');
    await screen.findByText("The other participant's side is still to be transcribed.");

    bench.native.answer('split_meeting_audio', () => {
      throw { type: 'TranscriptionError', message: 'Failed to split meeting audio: exit 1' };
    });
    discardReady();
    await meetingThen('Stop & Transcribe');
    await screen.findByText(BOTH_SIDES_FAILED_TEXT);
    expect(props.onError).toHaveBeenLastCalledWith('Failed to split meeting audio: exit 1');
  });

  // A mix the native side found incomplete is held: nothing is sent until Transcribe.
  it('a mix short by more than 2 s is held: its true length, what is missing, and the tracks Save Copy writes', async () => {
    bench.native.answer('mix_meeting_audio', () => ({ path: MIX, keptTracks: { micPath: MIC, systemPath: SYS }, shortfallMs: 5400, durationSeconds: 1.02, complete: false }));
    const props = renderPanel();
    await meetingThen('Stop & Transcribe');
    await screen.findByText('Recording ready (0:01)');
    screen.getByText('Incomplete: the merged meeting lacks 5 s of what was recorded. Transcribe sends the shortened meeting. Both tracks are kept: Save Copy writes them beside it.');
    await bench.native.settled();
    expect(filesSent()).toEqual([]);
    expect(props.onTranscriptAppend).not.toHaveBeenCalled();
  });

  // The note names every part that is missing, in order.
  it('names every missing part: a failed write and then a failed mix', async () => {
    bench.native.answer('append_temp_audio', (args) => {
      if (atob(String(args['audioBase64'])) === 'two') throw { type: 'FileWriteError', message: 'disk full' };
      return null;
    });
    bench.native.answer('mix_meeting_audio', () => {
      throw { type: 'TranscriptionError', message: 'ffmpeg failed' };
    });
    renderPanel();
    await startMeeting();
    // The failed write ends the take.
    act(() => ['one', 'two'].forEach((piece) => FakeMediaRecorder.made[0]!.deliver(piece)));
    await screen.findByText(
      "Incomplete: the recording stopped at a disk error; the two sides could not be merged. Transcribe sends what was kept of your side only. The other participant's track is kept: Save Copy writes it beside yours.",
    );
    expect(filesSent()).toEqual([]);
  });

  it('reports a capture that will not start and leaves the microphone alone', async () => {
    bench.native.answer('start_system_audio_capture', () => {
      throw { type: 'TranscriptionError', message: 'Could not get default render device: gone' };
    });
    const props = renderPanel();
    fireEvent.click(await offeredMeeting());
    await waitFor(() => expect(props.onError).toHaveBeenCalledWith('Could not start system-audio capture: Could not get default render device: gone'));
    expect(bench.getUserMedia).not.toHaveBeenCalled();
  });

  it('stops the capture and deletes its track when the microphone is refused', async () => {
    bench.getUserMedia.mockRejectedValue(new DOMException('Permission denied', 'NotAllowedError'));
    const props = renderPanel();
    fireEvent.click(await offeredMeeting());
    await waitFor(() => expect(bench.native.callsOf('delete_temp_audio')).toEqual([{ path: SYS }]));
    expect(props.onError.mock.calls).toEqual([['Microphone access denied. Please allow microphone access in System Settings.']]);
    expect(bench.native.callsOf('stop_system_audio_capture')).toHaveLength(1);
    expect(button('Record')).toBeTruthy();
  });

  it('starts nothing without credit', async () => {
    const props = renderPanel({ credit: false });
    fireEvent.click(await offeredMeeting());
    await bench.native.settled();
    expect(props.ensureCredit).toHaveBeenCalled();
    expect(bench.native.callsOf('start_system_audio_capture')).toEqual([]);
  });
});
