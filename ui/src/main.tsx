import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { connectEarly } from './lib/ipc';
import { MainScreen } from './MainScreen';
import './index.css';

// The start-up benchmark reads the page's steps from these marks.
performance.mark('zelmar:script evaluated');
connectEarly();

const rootElement = document.getElementById('root');
if (rootElement === null) {
  throw new Error('The page document has no element with the id "root"');
}

createRoot(rootElement).render(
  <StrictMode>
    <MainScreen />
  </StrictMode>,
);
