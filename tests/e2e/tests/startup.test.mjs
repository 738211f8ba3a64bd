// What every start does besides showing the window.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { after, restartApp, until } from '../support/app.mjs';
import { resetStandin, standinRequests } from '../support/cloud.mjs';

const session = {};
after(async () => {
  await session.browser?.close().catch(() => undefined);
});

test('every start makes sure the installation is registered with the cloud service', async () => {
  // The stand-in forgets the calls of earlier starts while no app runs: only this start's count.
  await restartApp(session, { beforeStart: resetStandin });
  const accountCall = await until(async () => {
    const requests = await standinRequests();
    return requests.find((r) => r.path === '/api/register' || r.path === '/api/me');
  }, 'the registration task to reach the cloud service');
  assert.ok(['POST', 'GET'].includes(accountCall.method));
});
