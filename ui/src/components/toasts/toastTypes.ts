export type ToastType = 'success' | 'info' | 'warning' | 'error';

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
}

export type ShowToast = (message: string, type?: ToastType) => string;

// How long each type stays, in milliseconds.
export const TOAST_DURATION_MS: Record<ToastType, number> = {
  success: 3000,
  info: 3000,
  warning: 5000,
  error: 6000,
};
