export { BalanceMenu } from './BalanceMenu';
export { CloudDialogs } from './CloudDialogs';
export { useCloudAccount, type CloudAccount } from './useCloudAccount';
