// What the main screen shows, found as a person finds it: by role and name.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { env, until } from './app.mjs';

export const CONFIG_FILE = join(env.data, 'com.morvalintex.zelmar-zevuruvov', 'config.json');

// The main view, once the loading view has given way to it.
export async function mainScreen(page) {
  await page.getByRole('button', { name: 'Settings' }).waitFor({ timeout: 30_000 });
  return page;
}

export function readConfig() {
  return JSON.parse(readFileSync(CONFIG_FILE, 'utf8'));
}

// Waits until the stored settings document satisfies `check`.
export function untilConfig(check, what) {
  return until(() => {
    try {
      return check(readConfig());
    } catch {
      return false;
    }
  }, what, 15_000);
}

export const toast = (page, text) => page.getByRole('alert').filter({ hasText: text });

export async function openSettings(page) {
  await page.getByRole('button', { name: 'Settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor();
  return dialog;
}

export async function openStyles(page) {
  const settings = await openSettings(page);
  await settings.getByRole('button', { name: 'Edit styles…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Summary styles' });
  await dialog.waitFor();
  return dialog;
}
