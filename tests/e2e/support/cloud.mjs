// The cloud stand-in and the URL opener as end-to-end tests see them: scripting the account and
// the chat answers, reading what the stand-in received, and the URLs the app opened.
import { readFileSync } from 'node:fs';

import { env, until } from './app.mjs';

// Shorter waits for the page's account refresh and top-up polling, with `changes` to them; the
// window hands them to the page only when started with this variable (src/shell/test_timings.hpp).
export function shortCloudTimings(changes = {}) {
  return {
    ZELMAR_E2E_TIMINGS: JSON.stringify({
      refreshIntervalMs: 1000,
      topUpPollIntervalMs: 400,
      topUpPollTimeoutMs: 6000,
      ...changes,
    }),
  };
}
export const SHORT_CLOUD_TIMINGS = shortCloudTimings();

function standinBase() {
  if (!env.standin) throw new Error('the cloud stand-in is not running (build cloud_standin)');
  return env.standin;
}

// Posts a script document (tests/support/cloud_standin.hpp tells its keys).
export async function scriptStandin(document) {
  const reply = await fetch(`${standinBase()}/__standin/script`, {
    method: 'POST',
    body: JSON.stringify(document),
  });
  if (!reply.ok) throw new Error(`the stand-in refused the script: ${await reply.text()}`);
}

// Back to the stand-in's default replies; forgets what it recorded.
export async function resetStandin() {
  await fetch(`${standinBase()}/__standin/reset`, { method: 'POST' });
}

async function control(action, query = '') {
  const reply = await fetch(`${standinBase()}/__standin/${action}${query}`, { method: 'POST' });
  if (!reply.ok) throw new Error(`the stand-in refused ${action}${query}: ${await reply.text()}`);
}

// Closes the gate of `route` ("transcriptions", "topup", …): its requests wait unanswered at the
// stand-in until released, so a test sees the app wait for as long as its checks take.
export const holdStandin = (route) => scriptStandin({ hold: [route] });

// Lets the `count` oldest requests held on `route` answer (or the next ones, when fewer wait).
export const releaseStandin = (route, count = 1) => control('release', `?route=${route}&count=${count}`);

// Opens the gate of `route`: what it held answers, and later requests pass.
export const openStandin = (route) => control('open', `?route=${route}`);

// How many requests wait at the gate of `route` now.
export async function heldRequests(route) {
  return (await (await fetch(`${standinBase()}/__standin/held`)).json())[route];
}

// Waits until `count` requests wait at the gate of `route`.
export async function untilHeld(route, count = 1, ms = 60_000) {
  await until(async () => (await heldRequests(route)) >= count, `${count} held ${route} request(s)`, ms);
}

// What the stand-in received on one route ("me", "chat", …), oldest first.
export async function standinRequests(route) {
  const all = await (await fetch(`${standinBase()}/__standin/requests`)).json();
  return route === undefined ? all : all.filter((request) => request.route === route);
}

// Waits until the stand-in has answered `count` more status requests than `before`.
export async function statusPolls(count, before) {
  const start = before ?? (await standinRequests('me')).length;
  await until(async () => (await standinRequests('me')).length >= start + count, `${count} status requests`);
}

// Every URL the app opened in "the default browser" during this run, in order.
export function openedUrls() {
  return readFileSync(env.opened, 'utf8').split('\n').filter((line) => line !== '');
}
