import { call } from '../../lib/commands';
import { openUrl } from '../../lib/ipc';

export const fetchStatus = () => call('cloud_status');
export const fetchCredential = () => call('cloud_get_credential');
// Registers the installation when the service no longer knows it (or never did).
export const ensureRegistered = () => call('cloud_ensure_registered');

// Starts a checkout for `pack` euros and opens its page in the default browser.
export async function openCheckout(pack: number): Promise<void> {
  const { checkout_url: url } = await call('cloud_create_topup', { pack });
  await openUrl(url);
}

// Opens the service's billing portal in the default browser.
export async function openBillingPortal(): Promise<void> {
  const { portal_url: url } = await call('cloud_open_portal');
  await openUrl(url);
}
