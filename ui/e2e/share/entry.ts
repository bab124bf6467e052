// The share card's renderer on a page of its own, so a real browser can draw it under the policy.
import "@/fonts.css";
import { renderShareImage, type ShareCard } from "@/history/shareImage";

declare global {
  interface Window {
    __renderShare?: (card: ShareCard) => Promise<{ width: number; height: number; signature: number[]; pixels: Record<string, number[]> }>;
  }
}

window.__renderShare = async (card) => {
  const png = await renderShareImage(card);
  const bytes = new Uint8Array(await png.arrayBuffer());
  const bitmap = await createImageBitmap(png);
  const canvas = document.createElement("canvas");
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const ctx = canvas.getContext("2d")!;
  ctx.drawImage(bitmap, 0, 0);
  const at = (x: number, y: number) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
  return {
    width: bitmap.width,
    height: bitmap.height,
    signature: Array.from(bytes.slice(0, 8)),
    pixels: {
      band: at(1000, 20),
      paper: at(1000, 1420),
      firstCell: at(76 + 60, 651 + 20),
      futureSlot: at(76 + 6 * (940 / 7) + 60, 651 + 3 * (117 + 12) + 100),
      qrTile: at(847, 1300),
    },
  };
};
document.title = "ready";
