import { Check, Copy } from "lucide-react";
import { PaletteFooter } from "@/components/PaletteFooter";
import { Dialog, DialogContent, DialogTitle } from "@/components/ui/dialog";
import { useMessages } from "@/lib/store";
import { IconTipButton } from "./IconTipButton";

export interface FullTextDialogProps {
  text: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  copied: boolean;
  onCopy: () => void;
}

/** The whole text of the last dictation, when it does not fit the Start view. */
export function FullTextDialog({ text, open, onOpenChange, copied, onCopy }: FullTextDialogProps) {
  const t = useMessages();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        showClose={false}
        aria-describedby={undefined}
        className="flex max-h-[calc(100vh-3rem)] max-w-[38rem] flex-col gap-0 overflow-hidden p-0"
      >
        <DialogTitle className="sr-only">{t.start.showAll}</DialogTitle>
        <div data-selectable className="min-h-0 flex-1 overflow-y-auto px-6 pt-6 pb-3 text-[15px] leading-[1.65] whitespace-pre-wrap select-text">
          {text}
        </div>
        <div className="flex justify-end px-4 pb-2">
          <IconTipButton label={t.common.copyText} onClick={onCopy}>
            {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
          </IconTipButton>
        </div>
        <PaletteFooter hints={[{ keys: ["Esc"], label: t.quick.close }]} />
      </DialogContent>
    </Dialog>
  );
}
