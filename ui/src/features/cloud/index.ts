export { BalanceMenu } from './BalanceMenu';
export { CloudDialogs } from './CloudDialogs';
export { StandinBanner } from './StandinBanner';
export { useCloudAccount, type CloudAccount } from './useCloudAccount';
export { CHECKING_CREDIT, CONNECTING_TEXT } from './cloudAccountLogic';
