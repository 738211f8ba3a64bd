// The page's lint: ESLint's, typescript-eslint's and the React hooks plugin's recommended rules.
// Run by `npm run lint` and by the whole test run (scripts/test.sh).
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended, reactHooks.configs.flat.recommended],
    languageOptions: { globals: globals.browser },
    rules: {
      // A leading underscore marks a parameter that a signature requires and the body does not
      // use (a fake's `(_message, _type) => …`); an object rest leaves out what it names.
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', ignoreRestSiblings: true },
      ],
      // Off: this notice says that the React Compiler would skip a component that uses a library
      // such as the list virtualiser. The page is not built with the compiler, so it says nothing
      // about this code.
      'react-hooks/incompatible-library': 'off',
    },
  },
  {
    // Warnings rather than errors, for these files only: they keep the latest callback or value
    // in a ref written while rendering, or set state from an effect, and are being reworked by
    // their own areas. Each finding is still shown; new files get the errors.
    files: [
      'src/components/Dialog.tsx',
      'src/features/recorder/AudioDropZone.tsx',
      'src/features/recorder/useMicRecorder.ts',
      'src/features/recorder/useTranscriptionProgress.ts',
    ],
    rules: {
      'react-hooks/refs': 'warn',
      'react-hooks/immutability': 'warn',
      'react-hooks/set-state-in-effect': 'warn',
    },
  },
  {
    files: ['*.config.{js,ts}'],
    extends: [js.configs.recommended],
    languageOptions: { globals: globals.node },
  },
);
