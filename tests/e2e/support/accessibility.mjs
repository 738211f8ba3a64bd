// An outside accessibility checker (axe-core) run in the window's page on what it shows now.
// Its script is put into the page over the debugging connection, from the installed package's
// file: the page's content-security policy would refuse it as a script element, and the window
// loads nothing from the network.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The impacts that fail a view; axe's "moderate" and "minor" findings are left to review.
const FAILING_IMPACTS = ['serious', 'critical'];
const HTML_EXCERPT = 160;

// The serious and critical violations on the page as it is drawn now, each as its rule, the
// rule's summary and the elements: selector and the start of their markup.
export async function accessibilityViolations(page) {
  // A reload drops the checker with the rest of the page's scripts.
  if (!(await page.evaluate(() => typeof globalThis.axe === 'object'))) {
    await page.evaluate(`${axeSource}\n;undefined`);
  }
  return page.evaluate(
    async ([impacts, excerpt]) => {
      const { violations } = await globalThis.axe.run(document, { resultTypes: ['violations'] });
      return violations
        .filter((violation) => impacts.includes(violation.impact))
        .map((violation) => ({
          rule: violation.id,
          impact: violation.impact,
          help: violation.help,
          elements: violation.nodes.map((node) => ({
            target: node.target.flat(Infinity).join(' >>> '),
            html: node.html.length > excerpt ? `${node.html.slice(0, excerpt)}…` : node.html,
          })),
        }));
    },
    [FAILING_IMPACTS, HTML_EXCERPT],
  );
}

// One readable paragraph per violation, for a failed test's message.
export function describeViolations(violations) {
  return violations
    .map((violation) =>
      [
        `${violation.rule} (${violation.impact}): ${violation.help}`,
        ...violation.elements.map((element) => `  ${element.target}\n    ${element.html}`),
      ].join('\n'),
    )
    .join('\n');
}
