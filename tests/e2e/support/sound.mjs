// The run's private sound server, held still and let go again, so that a test can see the app
// while something that waits on the server is under way.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

function soundServerPid() {
  const info = execFileSync('pactl', ['info'], { encoding: 'utf8' });
  const socket = /^Server String: (.+)$/m.exec(info)?.[1];
  if (!socket?.startsWith('/')) throw new Error(`no local sound server socket in: ${info}`);
  return Number(readFileSync(join(dirname(socket), 'pid'), 'utf8').trim());
}

// Stops the sound server until the returned function lets it go on.
export function holdSoundServer() {
  const pid = soundServerPid();
  process.kill(pid, 'SIGSTOP');
  return () => process.kill(pid, 'SIGCONT');
}
