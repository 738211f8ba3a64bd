// A pack amount as Dutch currency: "€ 10,00" with a no-break space. Where the platform cannot
// format it, "€" and the amount with two decimals and a decimal point.
export function formatEuro(amount: number, currency = 'EUR'): string {
  try {
    return new Intl.NumberFormat('nl-NL', { style: 'currency', currency }).format(amount);
  } catch {
    return `€${amount.toFixed(2)}`;
  }
}
