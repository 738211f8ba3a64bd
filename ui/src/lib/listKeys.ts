// The keys that move the focus through a list of items (a menu's, the history's): the item a key
// moves to from item `index` of `count`, or null for other keys. At an end, the arrows either
// stop there ('stop') or go round to the other end ('wrap', as in a menu).
export function itemForKey(key: string, index: number, count: number, ends: 'stop' | 'wrap'): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown':
      return ends === 'wrap' ? (index + 1) % count : Math.min(index + 1, count - 1);
    case 'ArrowUp':
      return ends === 'wrap' ? (index - 1 + count) % count : Math.max(index - 1, 0);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
