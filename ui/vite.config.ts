import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The native build embeds exactly three files from ../dist: index.html, one module script and
// one style sheet, under assets/index-<hash>.{js,css}. Nothing may be split off or inlined.
export default defineConfig({
  plugins: [react()],
  base: '/',
  publicDir: false,
  build: {
    // The window's engine is Chromium 102: newer syntax is lowered for it.
    target: 'chrome102',
    outDir: '../dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{ts,tsx}'],
    // The suite runs beside the end-to-end windows: on two busy cores a panel test's first render
    // alone took over the default 5 s.
    testTimeout: 20_000,
  },
});
