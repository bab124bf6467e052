// What the page root, the Start page and Settings mount from the account views.
export { AccountMenu, PlanSummary, UpgradeCard, useExpiryReminder, useUpgradeOffer } from "./AccountMenu";
export { AccountSection, SignOutDialog } from "./AccountSection";
export { PlansDialog, PlansDialogHost } from "./PlansDialog";
export { CodeForm, LinkButton, SignInDialog, SignInPanel } from "./SignIn";
export { expiryInfo, upgradeOffer, type ExpiryInfo, type UpgradeOffer } from "./accountRules";
