import { Messages, documentLanguage } from "./i18n";

/** The text to show for any failure: the back end's text as it is, an error's message, else a fallback. */
export function errorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure instanceof Error) return failure.message;
  if (failure !== null && typeof failure === "object") {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return Messages[documentLanguage()].common.somethingWrong;
}
