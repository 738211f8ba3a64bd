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

// Presses a button that starts a recording, as a person does on a screen that is still filling
// in. A banner that a busy machine shows late (the stand-in's, a recording to recover) pushes the
// buttons below it down, and a press that the move parts from its release is lost: the button is
// then still there and enabled, and the person presses it again. A press that takes disables the
// button or replaces it at once.
export async function pressToStart(button, tries = 3) {
  for (let attempt = 1; ; attempt++) {
    await button.click();
    try {
      // Read at once: a locator's own checks wait for a button that has just gone.
      await until(() => button.evaluateAll((found) => found.every((element) => element.disabled || element.getAttribute('aria-disabled') === 'true')), 'the press to take', 5_000);
      return;
    } catch (error) {
      if (attempt === tries) throw error;
    }
  }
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

// Puts a toast out of the way: dismissed, or gone by itself meanwhile (pictures taken on a busy
// machine can outlast a toast's few seconds).
export async function dismissToast(shown) {
  await shown.getByRole('button', { name: 'Dismiss' }).click({ timeout: 1000 }).catch(() => {});
  await shown.waitFor({ state: 'detached' });
}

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

// The toasts (and other alerts) that appear from now on, in the order they arrive, as the screen
// shows them: a test waits for its own toast, never for one of the same text that an earlier test
// left on screen. The page keeps the arrivals once told to watch, until it is loaded again.
export async function toastsFrom(page) {
  const since = await page.evaluate(() => {
    const host = globalThis;
    if (host.__alertsArrived === undefined) {
      const arrived = [];
      host.__alertsArrived = arrived;
      const note = (node) => {
        if (!(node instanceof Element)) return;
        const alerts = node.matches('[role="alert"]') ? [node] : [...node.querySelectorAll('[role="alert"]')];
        for (const alert of alerts) arrived.push(alert.textContent ?? '');
      };
      new MutationObserver((records) => {
        for (const record of records) record.addedNodes.forEach(note);
      }).observe(document.body, { childList: true, subtree: true });
    }
    return host.__alertsArrived.length;
  });
  const texts = () => page.evaluate((from) => globalThis.__alertsArrived.slice(from), since);
  return {
    // The texts of the toasts arrived since, in order.
    texts,
    // Waits for a toast holding `text` to arrive; gives the texts arrived until then.
    async until(text, ms = 60_000) {
      return until(async () => {
        const now = await texts();
        return now.some((shown) => shown.includes(text)) ? now : null;
      }, `the toast "${text}"`, ms);
    },
  };
}
