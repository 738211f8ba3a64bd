// Starts and stops the application for the end-to-end run. The launch settings live in a JSON
// file that run.sh writes (ZELMAR_E2E_LAUNCH): the program, its environment, the remote-debugging
// port and the log file. The pids of the instances started are kept in the file named by its
// `pidFile`, so that any test file can restart the app and none is left running behind another.
import { spawn } from 'node:child_process';
import { appendFileSync, openSync, readFileSync } from 'node:fs';
import { createConnection } from 'node:net';

export function launchSettings() {
  const file = process.env.ZELMAR_E2E_LAUNCH;
  if (!file) throw new Error('ZELMAR_E2E_LAUNCH is not set; run the tests through tests/e2e/run.sh');
  return JSON.parse(readFileSync(file, 'utf8'));
}

export function runningPid() {
  const pids = startedPids();
  return pids.length > 0 ? pids[pids.length - 1] : null;
}

// Every instance this run has started, oldest first (one a line in the pid file).
function startedPids() {
  try {
    return readFileSync(launchSettings().pidFile, 'utf8')
      .split('\n')
      .map(Number)
      .filter((pid) => pid > 0);
  } catch {
    return [];
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Sends a signal to the app and its engine processes (each instance leads its own group).
function signalGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    try {
      process.kill(pid, signal);
    } catch {
      // Already gone.
    }
  }
}

function portAnswers(port) {
  return new Promise((resolve) => {
    const socket = createConnection({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// Ends every instance this run started: politely (SIGTERM) or as a crash would (SIGKILL), and
// waits until they are gone and the remote-debugging port is free again.
export async function stopApp({ signal = 'SIGTERM', ms = 20_000 } = {}) {
  const pids = startedPids().filter(alive);
  for (const pid of pids) signalGroup(pid, signal);
  const deadline = Date.now() + ms;
  while (pids.some(alive) || (await portAnswers(launchSettings().port))) {
    if (Date.now() > deadline) {
      for (const pid of pids) signalGroup(pid, 'SIGKILL');
      if (Date.now() > deadline + 10_000) throw new Error(`the app did not end: ${pids.join(' ')}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Starts an instance with the launch settings, `extraEnv` added to its environment; `program`:
// another copy of the executable (one with programs of its own beside it).
export function startApp(extraEnv = {}, program = launchSettings().program) {
  const settings = launchSettings();
  const log = openSync(settings.log, 'a');
  const child = spawn(program, [], {
    env: { ...process.env, ...settings.env, ...extraEnv },
    stdio: ['ignore', log, log],
    detached: true,
  });
  child.unref();
  appendFileSync(settings.pidFile, `${child.pid}\n`);
  return child.pid;
}

if (process.argv[2] === 'start') startApp();
if (process.argv[2] === 'stop') await stopApp();
