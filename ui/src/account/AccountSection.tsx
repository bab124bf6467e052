// The account section at the end of Settings: sign-in, the identities that can sign in, sign-out
// and deletion. Every change comes back through the store's account read, never patched here.
import { LogOut, Trash2 } from "lucide-react";
import { useState } from "react";
import { toast } from "sonner";
import { ConfirmDialog } from "@/components/ConfirmDialog";
import { SettingsRow, SettingsSection } from "@/components/PageLayout";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Api } from "@/lib/api";
import { showError } from "@/lib/showError";
import { planDisplayName, type IdentityKind } from "@/lib/i18n";
import { useAppStore, useDateLocale, useMessages } from "@/lib/store";
import type { AccountInfo } from "@/lib/types";
import { longDate } from "./accountRules";
import { CodeForm } from "./SignIn";

export function AccountSection() {
  const t = useMessages();
  const account = useAppStore((state) => state.account);
  const refreshAccount = useAppStore((state) => state.refreshAccount);
  return (
    <SettingsSection title={t.account.section}>
      {account.state === "loading" ? (
        <SettingsRow label={t.account.section} hint={t.common.checking} />
      ) : account.state === "failed" ? (
        <SettingsRow
          label={t.account.section}
          hint={account.message}
          control={
            <Button variant="outline" size="sm" onClick={() => void refreshAccount()}>
              {t.common.tryAgain}
            </Button>
          }
        />
      ) : account.account === null ? (
        <SignInRow />
      ) : (
        <AccountDetails account={account.account} />
      )}
    </SettingsSection>
  );
}

export function SignInRow() {
  const t = useMessages();
  const setSignInOpen = useAppStore((state) => state.setSignInOpen);
  return (
    <SettingsRow
      label={t.account.signIn}
      hint={t.account.signInHint}
      control={
        <Button size="sm" onClick={() => setSignInOpen(true)}>
          {t.account.signIn}
        </Button>
      }
    />
  );
}

export function AccountDetails({ account }: { account: AccountInfo }) {
  const t = useMessages();
  const setSignOutOpen = useAppStore((state) => state.setSignOutOpen);
  const [deleting, setDeleting] = useState(false);
  return (
    <div className="divide-y divide-border">
      <IdentityRow account={account} kind="phone" />
      <IdentityRow account={account} kind="email" />
      <SettingsRow
        label={t.account.signOut}
        hint={t.account.signOutHint}
        control={
          <Button variant="ghost" size="icon-sm" aria-label={t.account.signOut} onClick={() => setSignOutOpen(true)}>
            <LogOut size={14} aria-hidden />
          </Button>
        }
      />
      <SettingsRow
        label={t.deleteAccount.row}
        hint={t.deleteAccount.hint}
        control={
          <Button variant="ghost" size="icon-sm" className="text-destructive" aria-label={t.deleteAccount.row} onClick={() => setDeleting(true)}>
            <Trash2 size={14} aria-hidden />
          </Button>
        }
      />
      <DeleteAccountDialog account={account} open={deleting} onOpenChange={setDeleting} />
    </div>
  );
}

export function IdentityRow({ account, kind }: { account: AccountInfo; kind: IdentityKind }) {
  const t = useMessages();
  const value = kind === "phone" ? account.phone : account.email;
  const other = kind === "phone" ? account.email : account.phone;
  const [editing, setEditing] = useState(false);
  const [removing, setRemoving] = useState(false);
  return (
    <>
      <SettingsRow
        label={kind === "phone" ? t.identity.phone : t.identity.email}
        hint={value ? <span className="machine font-mono">{value}</span> : t.identity.none}
        control={
          <div className="flex gap-2">
            {value && other && (
              <Button variant="ghost" size="sm" onClick={() => setRemoving(true)}>
                {t.identity.remove}
              </Button>
            )}
            <Button variant="outline" size="sm" onClick={() => setEditing(true)}>
              {value ? t.identity.change : t.identity.add}
            </Button>
          </div>
        }
      />
      <IdentityCodeDialog kind={kind} replacing={Boolean(value)} open={editing} onOpenChange={setEditing} />
      {value && <RemoveIdentityDialog kind={kind} value={value} open={removing} onOpenChange={setRemoving} />}
    </>
  );
}

export interface IdentityDialogProps {
  kind: IdentityKind;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function IdentityCodeDialog({ kind, replacing, open, onOpenChange }: IdentityDialogProps & { replacing: boolean }) {
  const t = useMessages();
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-sm">
        <DialogHeader>
          <DialogTitle>{replacing ? t.identity.changeTitle(kind) : t.identity.addTitle(kind)}</DialogTitle>
          <DialogDescription>{t.identity.hint}</DialogDescription>
        </DialogHeader>
        {open && (
          <CodeForm
            kind={kind}
            send={Api.linkCode}
            confirm={async (identity, code) => {
              await Api.linkVerify(identity, code);
              onOpenChange(false);
              toast.success(replacing ? t.identity.changed : t.identity.added);
            }}
            submitLabel={t.identity.confirm}
          />
        )}
      </DialogContent>
    </Dialog>
  );
}

/** Runs an account action with both buttons disabled meanwhile; success closes with a toast. */
function useBusyAction(onOpenChange: (open: boolean) => void) {
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<unknown>, done: string) => {
    setBusy(true);
    try {
      await work();
      onOpenChange(false);
      toast.success(done);
    } catch (failure) {
      showError(failure);
    } finally {
      setBusy(false);
    }
  };
  return [busy, run] as const;
}

export function RemoveIdentityDialog({ kind, value, open, onOpenChange }: IdentityDialogProps & { value: string }) {
  const t = useMessages();
  const [busy, run] = useBusyAction(onOpenChange);
  return (
    <ConfirmDialog
      open={open}
      onOpenChange={onOpenChange}
      title={t.identity.removeTitle(kind)}
      body={t.identity.removeBody(value)}
      confirmLabel={t.identity.remove}
      busy={busy}
      onConfirm={() => void run(() => Api.removeIdentity(kind), t.identity.removed)}
    />
  );
}

export function DeleteAccountDialog({ account, open, onOpenChange }: { account: AccountInfo; open: boolean; onOpenChange: (open: boolean) => void }) {
  const t = useMessages();
  const locale = useDateLocale();
  const [busy, run] = useBusyAction(onOpenChange);
  const loses = account.plan_id !== "free" && account.plan_ends_at;
  return (
    <ConfirmDialog
      open={open}
      onOpenChange={onOpenChange}
      title={t.deleteAccount.title}
      body={
        <>
          <p>{t.deleteAccount.body}</p>
          {loses && (
            <p className="mt-2">
              {t.deleteAccount.planLoss(planDisplayName(t, account.plan_id, account.plan_name), longDate(account.plan_ends_at!, locale))}
            </p>
          )}
        </>
      }
      confirmLabel={t.deleteAccount.confirm}
      busy={busy}
      onConfirm={() => void run(() => Api.deleteAccount(), t.deleteAccount.done)}
    />
  );
}

/** Asks before signing out; mounted once by the page root. */
export function SignOutDialog() {
  const t = useMessages();
  const open = useAppStore((state) => state.signOutOpen);
  const setOpen = useAppStore((state) => state.setSignOutOpen);
  return (
    <ConfirmDialog
      open={open}
      onOpenChange={setOpen}
      title={t.account.signOutTitle}
      body={t.account.signOutBody}
      confirmLabel={t.account.signOut}
      destructive={false}
      onConfirm={() => {
        setOpen(false);
        Api.signOut().catch(showError);
      }}
    />
  );
}
