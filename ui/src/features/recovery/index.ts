export { RecoveryBanner } from './RecoveryBanner';
export { useRecovery, type Recovery } from './useRecovery';
export { recordingLengthText, relativeTimeText } from './recoveryText';
