// Date and number formatters made once per locale and options and kept for the page's life. Making
// an Intl formatter is slow (every toLocale* call makes one), and a History list or a year heatmap
// formats hundreds of dates in one draw.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
const numberFormats = new Map<string, Intl.NumberFormat>();

function optionsKey(locale: string, options: object): string {
  let key = locale;
  for (const [name, value] of Object.entries(options)) key += `|${name}=${String(value)}`;
  return key;
}

/** The formatter for `locale` and `options`, made on the first use. */
export function dateFormat(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = optionsKey(locale, options);
  let format = dateFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, options);
    dateFormats.set(key, format);
  }
  return format;
}

/** What `date.toLocaleDateString(locale, options)` or `toLocaleTimeString` gives, with a kept formatter. */
export function formatDate(date: Date, locale: string, options: Intl.DateTimeFormatOptions): string {
  return dateFormat(locale, options).format(date);
}

/** What `value.toLocaleString(locale)` gives, with a kept formatter. */
export function formatNumber(value: number, locale: string): string {
  let format = numberFormats.get(locale);
  if (!format) {
    format = new Intl.NumberFormat(locale);
    numberFormats.set(locale, format);
  }
  return format.format(value);
}
