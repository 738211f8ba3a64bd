// The keys of a menu (a menu button's list of actions): the item a key moves the focus to from
// item `index` of `count`, round from the last to the first and back; null for other keys.
export function menuItemForKey(key: string, index: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown':
      return (index + 1) % count;
    case 'ArrowUp':
      return (index - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
