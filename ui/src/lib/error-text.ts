/**
 * Turns whatever an operation failed with into the sentence the user sees.
 * Host failures arrive as bare strings, page failures as Error objects.
 */
export function errorText(failure: unknown, fallback: string): string {
  // A rejection with no value carries no text; "undefined" is not a message.
  if (failure === undefined || failure === null) return fallback;
  const raw = failure instanceof Error ? failure.message : String(failure);
  const text = raw.replace(/^error:\s*/i, "").trim();
  if (text === "" || text === "[object Object]" || /no output generated/i.test(text)) {
    return fallback;
  }
  return text;
}

/** The failure's own text, shown as it came (image uploads report this way). */
export function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return failure === undefined || failure === null ? "" : String(failure);
}
