// Draws a month's share card (1080 x 1440) on a 2D canvas and encodes it as PNG.
import { appIcon } from "@/lib/platform";
import shareQr from "@/assets/share-qr.png";

export interface ShareStat {
  value: string;
  label: string;
}

export interface ShareCard {
  when: string;
  words: string;
  unit: string;
  stats: ShareStat[];
  month: string;
  weekdays: string[];
  lead: number;
  /** One entry per day: null after today, else at most 20 bar values. */
  days: (number[] | null)[];
  name: string;
  site: string;
  scan: readonly string[];
}

export const SHARE_WIDTH = 1080;
export const SHARE_HEIGHT = 1440;
const MARGIN = 76;
const BAND = 470;
const GAP = 12;
const QR_TILE = 161;
const PAPER = "#f3f0e3";
const INK = "#15110d";
const CELL = "#fefdf7";
const GREY = "#56524b";
const SANS =
  '"Instrument Sans Variable", "PingFang SC", "Microsoft YaHei UI", "Microsoft YaHei", "Noto Sans CJK SC", "Source Han Sans SC", system-ui, sans-serif';
const MONO = '"IBM Plex Mono", ui-monospace, "SF Mono", monospace';

const sans = (weight: number, size: number) => `${weight} ${size}px ${SANS}`;

export interface GridGeometry {
  cellWidth: number;
  cellHeight: number;
  rows: number;
  columnX: (column: number) => number;
  rowTop: (row: number) => number;
}

/** Where the month's cells go: seven columns margin to margin, rows sharing 504 px. */
export function shareGrid(lead: number, dayCount: number): GridGeometry {
  const rows = Math.ceil((lead + dayCount) / 7);
  const cellHeight = (504 - (rows - 1) * GAP) / rows;
  return {
    cellWidth: 856 / 7,
    cellHeight,
    rows,
    columnX: (column) => MARGIN + (column * 940) / 7,
    rowTop: (row) => 651 + row * (cellHeight + GAP),
  };
}

export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A day's bars in its cell: at most 7 px wide, 4 px apart, centred; never shorter than wide. */
export function shareBars(values: readonly number[], largest: number, cellX: number, top: number, cellWidth: number, cellHeight: number): Bar[] {
  const k = values.length;
  if (k === 0) return [];
  const areaWidth = cellWidth - 28;
  const areaHeight = cellHeight - 58;
  const centre = top + 46 + areaHeight / 2;
  const width = Math.min(7, (areaWidth - 4 * (k - 1)) / k);
  const rowWidth = k * width + (k - 1) * 4;
  const start = cellX + 14 + (areaWidth - rowWidth) / 2;
  return values.map((value, j) => {
    const height = Math.max(width, Math.sqrt(value / largest) * areaHeight);
    return { x: start + j * (width + 4), y: centre - height / 2, width, height };
  });
}

function roundRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number): void {
  const radius = Math.max(0, Math.min(r, w / 2, h / 2));
  ctx.beginPath();
  ctx.moveTo(x + radius, y);
  ctx.lineTo(x + w - radius, y);
  ctx.arc(x + w - radius, y + radius, radius, -Math.PI / 2, 0);
  ctx.lineTo(x + w, y + h - radius);
  ctx.arc(x + w - radius, y + h - radius, radius, 0, Math.PI / 2);
  ctx.lineTo(x + radius, y + h);
  ctx.arc(x + radius, y + h - radius, radius, Math.PI / 2, Math.PI);
  ctx.lineTo(x, y + radius);
  ctx.arc(x + radius, y + radius, radius, Math.PI, (Math.PI * 3) / 2);
  ctx.closePath();
  ctx.fill();
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`could not load ${src}`));
    image.src = src;
  });
}

async function waitForFonts(): Promise<void> {
  const fonts = typeof document !== "undefined" ? document.fonts : undefined;
  if (!fonts) return;
  await Promise.all([fonts.load(sans(600, 150)), fonts.load(sans(400, 40)), fonts.load(`500 30px ${MONO}`)].map((p) => p.catch(() => [])));
}

function text(ctx: CanvasRenderingContext2D, value: string, x: number, y: number, font: string, colour: string, alpha = 1): void {
  ctx.globalAlpha = alpha;
  ctx.font = font;
  ctx.fillStyle = colour;
  ctx.fillText(value, x, y);
  ctx.globalAlpha = 1;
}

/** The card as a PNG image. */
export async function renderShareImage(card: ShareCard): Promise<Blob> {
  await waitForFonts();
  const [icon, qr] = await Promise.all([loadImage(appIcon), loadImage(shareQr)]);
  const canvas = document.createElement("canvas");
  canvas.width = SHARE_WIDTH;
  canvas.height = SHARE_HEIGHT;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no canvas");
  ctx.textBaseline = "alphabetic";
  ctx.textAlign = "left";

  ctx.fillStyle = PAPER;
  ctx.fillRect(0, 0, SHARE_WIDTH, SHARE_HEIGHT);
  ctx.fillStyle = INK;
  ctx.fillRect(0, 0, SHARE_WIDTH, BAND);

  text(ctx, card.when, MARGIN, 118, sans(400, 39), PAPER, 0.7);
  text(ctx, card.words, MARGIN, 262, sans(600, 150), PAPER);
  const wordsWidth = ctx.measureText(card.words).width;
  text(ctx, card.unit, MARGIN + wordsWidth + 20, 262, sans(400, 48), PAPER, 0.8);

  let x = MARGIN;
  for (const stat of card.stats) {
    text(ctx, stat.value, x, 362, sans(600, 50), PAPER);
    const valueWidth = ctx.measureText(stat.value).width;
    text(ctx, stat.label, x, 408, sans(400, 32), PAPER, 0.65);
    const labelWidth = ctx.measureText(stat.label).width;
    x += Math.max(valueWidth, labelWidth) + 64;
  }

  text(ctx, card.month, MARGIN, 571, sans(600, 37), INK);
  const grid = shareGrid(card.lead, card.days.length);
  card.weekdays.forEach((name, i) => text(ctx, name, grid.columnX(i) + 16, 629, sans(400, 26), GREY));
  const largest = Math.max(1, ...card.days.flatMap((bars) => bars ?? []));
  card.days.forEach((bars, n) => {
    const slot = card.lead + n;
    const cellX = grid.columnX(slot % 7);
    const top = grid.rowTop(Math.floor(slot / 7));
    if (bars === null) {
      text(ctx, String(n + 1), cellX + 16, top + 38, sans(500, 26), GREY, 0.5);
      return;
    }
    ctx.fillStyle = CELL;
    roundRect(ctx, cellX, top, grid.cellWidth, grid.cellHeight, 14);
    text(ctx, String(n + 1), cellX + 16, top + 38, sans(600, 26), INK);
    ctx.fillStyle = INK;
    if (bars.length === 0) {
      const centre = top + 46 + (grid.cellHeight - 58) / 2;
      ctx.globalAlpha = 0.25;
      ctx.beginPath();
      ctx.arc(cellX + grid.cellWidth / 2, centre, 3, 0, Math.PI * 2);
      ctx.fill();
      ctx.globalAlpha = 1;
      return;
    }
    for (const bar of shareBars(bars, largest, cellX, top, grid.cellWidth, grid.cellHeight)) {
      roundRect(ctx, bar.x, bar.y, bar.width, bar.height, bar.width / 2);
    }
  });

  ctx.drawImage(icon, MARGIN, 1254.5, 91, 91);
  text(ctx, card.name, 195, 1293.5, sans(600, 43), INK);
  text(ctx, card.site, 195, 1335.5, `500 30px ${MONO}`, GREY);
  ctx.fillStyle = CELL;
  roundRect(ctx, 843, 1219, QR_TILE, QR_TILE, 15);
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(qr, 851, 1227, 145, 145);
  ctx.imageSmoothingEnabled = true;
  ctx.textAlign = "right";
  const count = card.scan.length;
  card.scan.forEach((line, i) => text(ctx, line, 821, 1299.5 - (count - 1) * 18 + i * 36 + 9, sans(400, 26), GREY));
  ctx.textAlign = "left";

  const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!png) throw new Error("no image");
  return png;
}
