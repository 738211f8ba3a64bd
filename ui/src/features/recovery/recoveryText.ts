export const RECOVERY_TITLE = 'Recording found from an interrupted session';
// A kept recording whose description the page cannot read: it can only be discarded.
export const UNREADABLE_TITLE = 'Recording from an interrupted session cannot be read';
export const UNREADABLE_BODY =
  'The app closed unexpectedly and kept a recording, but its details cannot be read, so it cannot be recovered. Discard removes it.';
// Such a record that does not even name its file: the page cannot tell what a release would
// remove, so it releases nothing and only hides the notice.
export const UNNAMED_BODY =
  'The app closed unexpectedly and kept a recording, but its details cannot be read, not even which file it is, so it is left as it is. Dismiss hides this notice.';

// Halves go up, as the banner's texts round them.
const roundHalfUp = (value: number) => Math.floor(value + 0.5);

// How long ago a recording was last changed, in the banner's words.
export function relativeTimeText(epochMs: number | null | undefined, now = Date.now()): string {
  if (!epochMs) return 'earlier';
  const minutes = roundHalfUp((now - epochMs) / 60_000);
  if (minutes < 2) return 'just now';
  if (minutes < 60) return `${minutes} minutes ago`;
  const hours = roundHalfUp(minutes / 60);
  if (hours < 24) return hours === 1 ? 'an hour ago' : `${hours} hours ago`;
  const days = roundHalfUp(hours / 24);
  return days === 1 ? 'yesterday' : `${days} days ago`;
}

const megabytes = (sizeBytes: number) => (sizeBytes / 1_000_000).toFixed(1);

// The recording's length for "Your … recording was kept safe": its duration when known, else
// its size.
export function recordingLengthText(durationSeconds: number | null, sizeBytes: number): string {
  if (durationSeconds !== null && durationSeconds > 0) {
    const minutes = Math.floor(durationSeconds / 60);
    const seconds = roundHalfUp(durationSeconds - minutes * 60);
    if (minutes === 0) return `${seconds}-second`;
    if (seconds >= 30) return `${minutes}\u00bd-minute`;
    return `${minutes}-minute`;
  }
  return `${megabytes(sizeBytes)} MB`;
}

// What the banner says was kept. A recording under a second is not a "0-second" one, and one of
// unknown length that does not reach a tenth of a megabyte is not a "0.0 MB" one.
export function keptSafeText(durationSeconds: number | null, sizeBytes: number): string {
  if (durationSeconds !== null && durationSeconds > 0 && durationSeconds < 1) return 'Your recording of less than a second was kept safe.';
  const known = durationSeconds !== null && durationSeconds > 0;
  if (!known && megabytes(sizeBytes) === '0.0') return 'A short recording was kept safe.';
  return `Your ${recordingLengthText(durationSeconds, sizeBytes)} recording was kept safe.`;
}

// Said after keptSafeText of a meeting whose other side's track was found empty.
export const LOST_SIDE_TEXT = "It was a meeting: only your side was kept; the other participant's side was lost.";

// Said when more than one recording waits; the banner offers the newest first.
export const waitingText = (count: number) => `${count} interrupted recordings are waiting; this is the newest.`;
