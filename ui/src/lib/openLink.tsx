import { toast } from "sonner";
import { Api } from "@/lib/api";
import { showError } from "@/lib/showError";
import { Messages, documentLanguage } from "@/lib/i18n";
import { openUrl } from "@/shell";

/**
 * Opens a secure web address in the desktop's browser. When none could open it (no application
 * takes https addresses, or it failed to start), the toast says so and shows the address, selectable
 * and with a copy button, so that the user can take it to a browser; the back end logs the reason.
 */
export function openLink(url: string): Promise<void> {
  return openUrl(url).catch(() => {
    const t = Messages[documentLanguage()];
    toast.error(t.link.noBrowser, {
      id: `link:${url}`,
      duration: Infinity,
      closeButton: true,
      description: (
        <span data-slot="link-address" data-selectable className="font-mono break-all select-text">
          {url}
        </span>
      ),
      action: {
        label: t.link.copyAddress,
        onClick: () => void Api.copyText(url).catch(showError),
      },
    });
  });
}
