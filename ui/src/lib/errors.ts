import { Messages, documentLanguage } from "./i18n";

/**
 * The text to show for any failure. The back end answers a failed command with its own text, already
 * in the interface language, and that is shown as it is. Anything else (an engine's or a library's
 * error, such as a refused playback or a failed request) carries English text of its own making, so
 * it is shown as the page's own sentence in the document's language instead.
 */
export function errorText(failure: unknown): string {
  if (typeof failure === "string" && failure.trim() !== "") return failure;
  return Messages[documentLanguage()].common.somethingWrong;
}
