// Whether a button takes no press now: disabled, or busy (a BusyButton, which keeps the keyboard
// focus and says so with aria-disabled).
export const isInert = (button: HTMLButtonElement) => button.disabled || button.getAttribute('aria-disabled') === 'true';
