import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';

import { LoadingView } from './LoadingView';
import { MainScreen } from '../MainScreen';

describe('LoadingView', () => {
  it('shows the product name above "Loading…"', () => {
    const html = renderToStaticMarkup(<LoadingView />);
    const name = html.indexOf('Zelmar Zevuruvov');
    const loading = html.indexOf('Loading…');
    expect(name).toBeGreaterThanOrEqual(0);
    expect(loading).toBeGreaterThan(name);
  });

  it('is what the main screen shows before the settings are read', () => {
    expect(renderToStaticMarkup(<MainScreen />)).toBe(renderToStaticMarkup(<LoadingView />));
  });
});
