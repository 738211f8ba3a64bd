import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

// Joins class arguments as clsx does, then lets the later of two conflicting utilities win.
export function joinClassNames(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
