// Starts and stops the application for the end-to-end run. The launch settings live in a JSON
// file that run.sh writes (ZELMAR_E2E_LAUNCH): the program, its environment, the remote-debugging
// port and the log file. The running instance's pid is kept in the file named by its `pidFile`,
// so that any test file can restart the app and the next file finds the new instance.
import { spawn } from 'node:child_process';
import { openSync, readFileSync, writeFileSync } from 'node:fs';

export function launchSettings() {
  const file = process.env.ZELMAR_E2E_LAUNCH;
  if (!file) throw new Error('ZELMAR_E2E_LAUNCH is not set; run the tests through tests/e2e/run.sh');
  return JSON.parse(readFileSync(file, 'utf8'));
}

export function runningPid() {
  try {
    return Number(readFileSync(launchSettings().pidFile, 'utf8').trim()) || null;
  } catch {
    return null;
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

// Ends the running instance: politely (SIGTERM) or as a crash would (SIGKILL). Waits until it is
// gone.
export async function stopApp({ signal = 'SIGTERM', ms = 20_000 } = {}) {
  const pid = runningPid();
  if (pid === null || !alive(pid)) return;
  process.kill(pid, signal);
  const deadline = Date.now() + ms;
  while (alive(pid)) {
    if (Date.now() > deadline) {
      process.kill(pid, 'SIGKILL');
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  // The engine's helper processes go with their parent; give the port a moment to free up.
  await new Promise((resolve) => setTimeout(resolve, 200));
}

// Starts an instance with the launch settings, `extraEnv` added to its environment.
export function startApp(extraEnv = {}) {
  const settings = launchSettings();
  const log = openSync(settings.log, 'a');
  const child = spawn(settings.program, [], {
    env: { ...process.env, ...settings.env, ...extraEnv },
    stdio: ['ignore', log, log],
    detached: true,
  });
  child.unref();
  writeFileSync(settings.pidFile, `${child.pid}\n`);
  return child.pid;
}

if (process.argv[2] === 'start') startApp();
if (process.argv[2] === 'stop') await stopApp();
