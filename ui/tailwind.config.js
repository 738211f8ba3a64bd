import animate from 'tailwindcss-animate';

/** @type {import('tailwindcss').Config} */
export default {
  content: {
    relative: true,
    files: ['./index.html', './src/**/*.{ts,tsx}', '!./src/**/*.test.{ts,tsx}'],
  },
  // Dark variants follow the system's preference; the page has no switch of its own.
  darkMode: 'media',
  theme: {
    extend: {},
  },
  plugins: [animate],
};
