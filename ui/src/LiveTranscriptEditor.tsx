import { useSyncExternalStore } from 'react';

import { TranscriptEditor } from './features/summary';
import type { MainSession } from './useMainSession';

// The transcript editor fed straight from the session's transcript, so typing renders this
// editor alone.
export function LiveTranscriptEditor({ session }: { session: MainSession }) {
  const store = session.transcriptStore;
  const transcript = useSyncExternalStore(store.subscribe, store.get, store.get);
  return <TranscriptEditor value={transcript} onChange={store.set} onClear={session.clearAll} />;
}
