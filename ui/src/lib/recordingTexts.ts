// Texts that more than one area says about a recording: the recorder's Discard and the recovery
// banner's Discard tell the user the same thing.
export const DISCARDED_TEXT = 'Recording discarded';
