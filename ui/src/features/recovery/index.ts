export { RecoveryBanner } from './RecoveryBanner';
export { useRecovery, type Recovery } from './useRecovery';
export { type Recoverable, type RecoveredFiles, type RecoveryOffer } from './recoverable';
export { recordingLengthText, relativeTimeText } from './recoveryText';
