import { LoadingView } from './LoadingView';

// The one screen of the page. It shows the loading view until the settings document has been
// read; the settings hook that reports that is not part of the page yet.
export function MainScreen() {
  return <LoadingView />;
}
