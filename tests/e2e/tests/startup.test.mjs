// What every start does besides showing the window.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { env, until } from '../support/app.mjs';

test('every start makes sure the installation is registered with the cloud service', async (t) => {
  if (!env.standin) {
    t.skip('the cloud stand-in is not built');
    return;
  }
  const accountCall = await until(async () => {
    const requests = await (await fetch(`${env.standin}/__standin/requests`)).json();
    return requests.find((r) => r.path === '/api/register' || r.path === '/api/me');
  }, 'the registration task to reach the cloud service');
  assert.ok(['POST', 'GET'].includes(accountCall.method));
});
