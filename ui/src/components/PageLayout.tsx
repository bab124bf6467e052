import { Children, type ReactNode } from "react";
import { cn } from "@/lib/utils";

export interface PageLayoutProps {
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  children: ReactNode;
}

/** A view's column: at most 768 px wide, centred, with its title block. */
export function PageLayout({ title, description, actions, children }: PageLayoutProps) {
  return (
    <div className="mx-auto w-full max-w-3xl px-8 pb-24">
      <div className="mb-6 flex items-start justify-between gap-4">
        <div className="min-w-0">
          <h1 className="text-xl font-semibold">{title}</h1>
          {description && <p className="mt-1 text-[13px] text-muted-foreground">{description}</p>}
        </div>
        {actions && <div className="flex shrink-0 items-center gap-2">{actions}</div>}
      </div>
      {children}
    </div>
  );
}

export interface SettingsSectionProps {
  title: ReactNode;
  description?: ReactNode;
  children: ReactNode;
}

/** A titled card of rows, separated by dividers. */
export function SettingsSection({ title, description, children }: SettingsSectionProps) {
  const rows = Children.toArray(children);
  return (
    <section className="mb-8">
      <h2 className="mb-1 text-xs font-medium text-muted-foreground">{title}</h2>
      {description && <p className="mb-2 text-[13px] text-muted-foreground">{description}</p>}
      <div className="divide-y divide-border overflow-hidden rounded-lg border border-border bg-card">{rows}</div>
    </section>
  );
}

export interface SettingsRowProps {
  label: ReactNode;
  hint?: ReactNode;
  control?: ReactNode;
  stacked?: boolean;
  className?: string;
}

/** One labelled row: label and hint on the left, the control on the right (or under them when stacked). */
export function SettingsRow({ label, hint, control, stacked = false, className }: SettingsRowProps) {
  return (
    <div
      data-slot="settings-row"
      className={cn("flex gap-3 px-4 py-3", stacked ? "flex-col" : "items-center justify-between", className)}
    >
      <div className="min-w-0 flex-1">
        <div className="text-[13px] font-medium">{label}</div>
        {hint && <div className="mt-0.5 text-xs text-muted-foreground">{hint}</div>}
      </div>
      {control && <div className={stacked ? "w-full" : "shrink-0"}>{control}</div>}
    </div>
  );
}
