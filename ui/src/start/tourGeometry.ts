// Where the tour's spotlight and card go for a target box in a window.

export const CARD_WIDTH = 300;
export const CARD_GAP = 14;
export const EDGE_MARGIN = 12;

export type CardSide = "below" | "above" | "left";

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface CardPlacement {
  left: number;
  top?: number;
  bottom?: number;
}

function clamp(min: number, value: number, max: number): number {
  return Math.max(min, Math.min(value, max));
}

/** The card's position beside the target box grown by `pad`; the window's width and height given. */
export function placeCard(box: Box, side: CardSide, pad: number, width: number, height: number): CardPlacement {
  const centre = (box.left + box.right) / 2;
  const wanted = side === "left" ? box.left - pad - CARD_GAP - CARD_WIDTH : centre - CARD_WIDTH / 2;
  const left = clamp(EDGE_MARGIN, wanted, width - CARD_WIDTH - EDGE_MARGIN);
  switch (side) {
    case "below":
      return { left, top: box.bottom + pad + CARD_GAP };
    case "above":
      return { left, bottom: height - box.top + pad + CARD_GAP };
    case "left":
      return { left, top: box.top - pad };
  }
}

/** The spotlight: the target box grown by the pad on every side. */
export function spotlight(box: Box, pad: number): Box {
  return { left: box.left - pad, top: box.top - pad, right: box.right + pad, bottom: box.bottom + pad };
}
