import { useEffect, useState } from "react";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Api } from "@/lib/api";
import { showError } from "@/lib/showError";
import { useMessages } from "@/lib/store";
import { renderShareImage, type ShareCard } from "./shareImage";

export interface ShareImageDialogProps {
  card: ShareCard;
  title: string;
  /** The month as YYYY-MM, which names the saved file. */
  month: string;
  onClose: () => void;
}

export function ShareImageDialog({ card, title, month, onClose }: ShareImageDialogProps) {
  const t = useMessages();
  const [image, setImage] = useState<{ url: string; bytes: Uint8Array } | null>(null);

  useEffect(() => {
    let live = true;
    let url: string | null = null;
    const render = () => {
      if (!live) return;
      renderShareImage(card).then(
        async (blob) => {
          const bytes = new Uint8Array(await blob.arrayBuffer());
          if (!live) return;
          url = URL.createObjectURL(blob);
          setImage({ url, bytes });
        },
        (failure) => {
          if (live) showError(failure);
        },
      );
    };
    // Drawing and encoding the picture hold the page for a good while: the dialog is drawn first
    // (the frame after this one), and the picture fills its place when it is ready. The timer is
    // a bound for a page that draws no frames.
    let timer = window.setTimeout(render, 250);
    const frame = requestAnimationFrame(() => {
      window.clearTimeout(timer);
      timer = window.setTimeout(render, 0);
    });
    return () => {
      live = false;
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
      if (url) URL.revokeObjectURL(url);
    };
  }, [card]);

  const save = () => {
    if (!image) return;
    Api.saveImage(image.bytes, month).then(
      () => toast.success(t.calendar.imageSaved),
      showError,
    );
  };
  const copy = () => {
    if (!image) return;
    Api.copyImage(image.bytes).then(
      () => toast.success(t.calendar.imageCopied),
      showError,
    );
  };

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-w-sm" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>{t.calendar.shareTitle(title)}</DialogTitle>
        </DialogHeader>
        <div className="aspect-[1080/1440] w-full overflow-hidden rounded-lg bg-muted">
          {image && <img src={image.url} alt={t.calendar.shareTitle(title)} className="size-full" />}
        </div>
        <DialogFooter>
          <Button variant="outline" disabled={!image} onClick={save}>
            {t.calendar.saveImage}
          </Button>
          <Button disabled={!image} onClick={copy}>
            {t.calendar.copyImage}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
