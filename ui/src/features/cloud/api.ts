import { call } from '../../lib/commands';
import { openUrl } from '../../lib/ipc';

export const fetchStatus = () => call('cloud_status');
export const fetchCredential = () => call('cloud_get_credential');
// Registers the installation when the service no longer knows it (or never did).
export const ensureRegistered = () => call('cloud_ensure_registered');

// Starts a checkout for `pack` euros: the address of its page.
export async function createCheckout(pack: number): Promise<string> {
  const { checkout_url: url } = await call('cloud_create_topup', { pack });
  return url;
}
// Opens a page of the service in the default browser.
export const openInBrowser = (url: string) => openUrl(url);

// Opens the service's billing portal in the default browser.
export async function openBillingPortal(): Promise<void> {
  const { portal_url: url } = await call('cloud_open_portal');
  await openUrl(url);
}
