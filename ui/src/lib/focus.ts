// Which elements of a part of the page the Tab key reaches, so that a dialog can keep the focus
// inside itself. A group of radio buttons is one stop: its checked button, else its first. Only
// the first and the last stop are ever needed, so each is found by walking in from its end and
// stopping at the first that qualifies: asking the styles of every element of a long list costs
// far more than the few a walk from either end touches.

const CANDIDATES =
  'a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable="true"]';

function isDisabled(element: HTMLElement): boolean {
  return (element as HTMLButtonElement).disabled === true || element.closest('fieldset:disabled') !== null;
}

// Hidden by the styles of the element or of an ancestor inside `container`. Elements share
// most of their ancestors, so each one's answer is kept in `shown` for the one walk.
function isHidden(element: HTMLElement, container: HTMLElement, shown: Map<Element, boolean>): boolean {
  if (getComputedStyle(element).visibility === 'hidden') return true;
  for (let node: HTMLElement | null = element; node !== null; node = node.parentElement) {
    let visible = shown.get(node);
    if (visible === undefined) {
      visible = !node.hidden && getComputedStyle(node).display !== 'none';
      shown.set(node, visible);
    }
    if (!visible) return true;
    if (node === container) break;
  }
  return false;
}

function radioGroup(element: Element): HTMLInputElement[] | null {
  if (!(element instanceof HTMLInputElement) || element.type !== 'radio' || element.name === '') {
    return null;
  }
  const scope = element.form ?? element.ownerDocument;
  return [...scope.querySelectorAll<HTMLInputElement>('input[type="radio"]')].filter(
    (other) => other.name === element.name && other.form === element.form,
  );
}

function isGroupStop(element: HTMLElement): boolean {
  const group = radioGroup(element);
  if (group === null) return true;
  return element === (group.find((radio) => radio.checked) ?? group[0]);
}

function isStop(element: HTMLElement, container: HTMLElement, shown: Map<Element, boolean>): boolean {
  return (
    element.tabIndex >= 0 &&
    !(element instanceof HTMLInputElement && element.type === 'hidden') &&
    !isDisabled(element) &&
    !isHidden(element, container, shown) &&
    isGroupStop(element)
  );
}

function stopFrom(container: HTMLElement, fromEnd: boolean): HTMLElement | undefined {
  const candidates = container.querySelectorAll<HTMLElement>(CANDIDATES);
  const shown = new Map<Element, boolean>();
  for (let n = 0; n < candidates.length; n++) {
    const element = candidates[fromEnd ? candidates.length - 1 - n : n]!;
    if (isStop(element, container, shown)) return element;
  }
  return undefined;
}

// The first stop inside `container` in Tab order, if any.
export const firstStopIn = (container: HTMLElement) => stopFrom(container, false);
// The last stop inside `container` in Tab order, if any.
export const lastStopIn = (container: HTMLElement) => stopFrom(container, true);

// Whether the focus on `element` stands on the stop `stop`: the element itself, or another
// button of its radio group.
export function isAtStop(element: Element | null, stop: HTMLElement): boolean {
  if (element === null) return false;
  if (element === stop) return true;
  const group = radioGroup(stop);
  return group !== null && group.includes(element as HTMLInputElement);
}
