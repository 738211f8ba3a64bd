import { createContext, useCallback, useContext, useEffect, useRef, useState } from 'react';

import { type ShowToast, TOAST_DURATION_MS, type Toast, type ToastType } from './toastTypes';

// Ids never repeat while the page lives: the counter belongs to the page, not to a hook.
let toastCounter = 0;

export interface ToastList {
  toasts: Toast[];
  showToast: ShowToast;
  dismissToast: (id: string) => void;
}

// The page's one toast list, held by the main screen. `showToast` and `dismissToast` keep their
// identity for as long as the list lives.
export function useToasts(): ToastList {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const timers = useRef(new Map<string, ReturnType<typeof setTimeout>>());

  const dismissToast = useCallback((id: string) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) {
      clearTimeout(timer);
      timers.current.delete(id);
    }
    setToasts((list) => (list.some((t) => t.id === id) ? list.filter((t) => t.id !== id) : list));
  }, []);

  const showToast = useCallback<ShowToast>(
    (message: string, type: ToastType = 'info') => {
      toastCounter += 1;
      const id = `toast-${toastCounter}`;
      setToasts((list) => [...list, { id, message, type }]);
      timers.current.set(
        id,
        setTimeout(() => dismissToast(id), TOAST_DURATION_MS[type]),
      );
      return id;
    },
    [dismissToast],
  );

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach((timer) => clearTimeout(timer));
      pending.clear();
    };
  }, []);

  return { toasts, showToast, dismissToast };
}

const noToast: ShowToast = () => '';

// The main screen provides its `showToast` here, so that every part of the page raises its
// toasts in the one stack.
export const ToastContext = createContext<ShowToast>(noToast);

export function useShowToast(): ShowToast {
  return useContext(ToastContext);
}
