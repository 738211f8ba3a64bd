// Small helpers the window's benchmarks share.
export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
export const ms = (value) => `${value.toFixed(1)} ms`;
export const sleep = (t) => new Promise((resolve) => setTimeout(resolve, t));

export async function freePort() {
  const net = await import('node:net');
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls `probe` until it gives a value; fails after `timeout` ms.
export async function until(probe, what, timeout = 60_000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch {}
    await sleep(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The window's page over its remote-debugging port, once the app serves it.
export async function connectToPage(chromium, port) {
  const cdp = `http://127.0.0.1:${port}`;
  await until(async () => (await fetch(`${cdp}/json/version`)).ok, 'remote debugging');
  const browser = await chromium.connectOverCDP(cdp, { noDefaults: true });
  const page = await until(
    () => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith('zelmar:')),
    'the page',
  );
  return { browser, page };
}
