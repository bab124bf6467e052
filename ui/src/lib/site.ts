// The maker's web site: its Terms and Privacy pages and the address printed on the share card.
// Set at build time through VITE_QUORVANE_WEBSITE, like the back end's QUORVANE_WEBSITE.
const configured = (import.meta.env.VITE_QUORVANE_WEBSITE as string | undefined) ?? "";

export const WEBSITE: string = (configured || "https://quorvane.example").replace(/\/+$/, "");

/** The site as a bare domain name: "quorvane.example". */
export const websiteDomain: string = new URL(WEBSITE).host;

export const termsUrl = `${WEBSITE}/terms/`;
export const privacyUrl = `${WEBSITE}/privacy/`;
