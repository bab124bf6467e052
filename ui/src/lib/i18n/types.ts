import type { en } from "./en";

/** The language the page shows its texts in. */
export type PageLanguage = "zh" | "en";

/** A sign-in identity's kind. */
export type IdentityKind = "phone" | "email";

/** One side of the interface texts; the English side defines the shape both sides share. */
export type MessageTable = typeof en;
