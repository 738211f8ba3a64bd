// The page runs under its content-security policy: own scripts only, own connections only.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { useWindow } from '../support/app.mjs';

const session = useWindow({ withIpc: false });

test('the page document carries the policy with the script hash', async () => {
  const policy = await session.page.evaluate(
    () => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content,
  );
  assert.match(policy, /default-src 'self'/);
  assert.match(policy, /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='/);
  assert.doesNotMatch(policy, /script-src[^;]*unsafe/);
});

test('an inline script is blocked', async () => {
  const result = await session.page.evaluate(
    () =>
      new Promise((resolve) => {
        const timer = setTimeout(() => resolve({ violation: null }), 10_000);
        document.addEventListener(
          'securitypolicyviolation',
          (event) => {
            clearTimeout(timer);
            resolve({ violation: event.effectiveDirective });
          },
          { once: true },
        );
        const script = document.createElement('script');
        script.textContent = 'window.__inlineRan = true;';
        document.head.append(script);
      }),
  );
  assert.equal(result.violation, 'script-src-elem');
  assert.equal(await session.page.evaluate(() => window.__inlineRan === true), false);
});

test('evaluating a string as script is blocked', async () => {
  // Run from a timer: code that the remote debugger evaluates directly may always eval.
  const outcome = await session.page.evaluate(
    () =>
      new Promise((resolve) => {
        setTimeout(() => {
          try {
            resolve(String(eval('1 + 1')));
          } catch (error) {
            resolve(error.name);
          }
        }, 0);
      }),
  );
  assert.equal(outcome, 'EvalError');
});

test('a connection to a foreign origin is refused', async () => {
  const result = await session.page.evaluate(() => {
    const violation = new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (event) => resolve(event), {
        once: true,
      });
    });
    const fetched = fetch('https://example.com/').then(
      () => 'fetched',
      (error) => error.name,
    );
    return Promise.all([fetched, violation]).then(([outcome, event]) => ({
      outcome,
      directive: event.effectiveDirective,
      blocked: event.blockedURI,
    }));
  });
  assert.deepEqual(result, {
    outcome: 'TypeError',
    directive: 'connect-src',
    blocked: 'https://example.com/',
  });
});

test('an image from a foreign origin is refused and a data URL image shows', async () => {
  const loads = await session.page.evaluate(() => {
    const load = (src) =>
      new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve(true);
        image.onerror = () => resolve(false);
        image.src = src;
      });
    const pixel =
      'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==';
    return Promise.all([load('https://example.com/x.png'), load(pixel)]);
  });
  assert.deepEqual(loads, [false, true]);
});
