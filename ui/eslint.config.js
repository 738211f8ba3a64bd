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
    // The dialog frame notes who had the focus while rendering its opening, before anything inside
    // can take it, and focuses by the opening's own values only: both on purpose, so its
    // findings stay warnings, shown but not failing.
    files: ['src/components/Dialog.tsx'],
    rules: {
      'react-hooks/refs': 'warn',
      'react-hooks/exhaustive-deps': 'warn',
    },
  },
  {
    files: ['*.config.{js,ts}'],
    extends: [js.configs.recommended],
    languageOptions: { globals: globals.node },
  },
);
