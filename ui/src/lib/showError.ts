import { toast } from "sonner";
import { errorText } from "./errors";

/**
 * Tells the user about a failure in an error toast, in the words `errorText` chooses. It lives apart from
 * `errorText` because it brings in the toasts' library, which the overlay's pill (sharing the store) never loads.
 */
export function showError(failure: unknown): void {
  toast.error(errorText(failure));
}
