export { useCloudAccount, type CloudAccount } from './useCloudAccount';
