// Signing in with a code sent to a mobile number or an e-mail address, and the code form that
// adding or changing an identity uses too.
import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogTitle } from "@/components/ui/dialog";
import { Api } from "@/lib/api";
import { showError } from "@/lib/showError";
import { openLink } from "@/lib/openLink";
import { formatWords, type IdentityKind } from "@/lib/i18n";
import { appIcon } from "@/lib/platform";
import { privacyUrl, termsUrl } from "@/lib/site";
import { useAppStore, useMessages } from "@/lib/store";
import type { Identity } from "@/lib/types";
import { cn } from "@/lib/utils";
import { readSignInKind, storeSignInKind } from "./accountRules";

const CODE_LENGTH = 6;
const RESEND_SECONDS = 60;
const NUDGE_MS = 2500;

export function useSignedIn(): boolean {
  return useAppStore((state) => state.account.state === "ready" && state.account.account !== null);
}

export function identityOf(kind: IdentityKind, value: string): Identity {
  return kind === "phone" ? { phone: value } : { email: value };
}

/** The sign-in dialog; it closes itself once the account turns signed in. */
export function SignInDialog() {
  const t = useMessages();
  const open = useAppStore((state) => state.signInOpen);
  const setOpen = useAppStore((state) => state.setSignInOpen);
  const signedIn = useSignedIn();
  const wasShowing = useRef(false);

  useEffect(() => {
    if (open && signedIn) {
      setOpen(false);
      if (wasShowing.current) toast.success(t.signIn.done);
    }
    wasShowing.current = open && !signedIn;
  }, [open, signedIn, setOpen, t]);

  return (
    <Dialog open={open && !signedIn} onOpenChange={(next) => !next && setOpen(false)}>
      <DialogContent className="max-w-sm" aria-describedby={undefined}>
        <SignInPanel />
      </DialogContent>
    </Dialog>
  );
}

export function SignInPanel() {
  const t = useMessages();
  const language = useAppStore((state) => state.locale);
  const catalogue = useAppStore((state) => state.catalogue);
  const refreshCatalogue = useAppStore((state) => state.refreshCatalogue);
  const [kind, setKind] = useState<IdentityKind>(readSignInKind);
  const [agreed, setAgreed] = useState(false);
  const [nudge, setNudge] = useState(0);

  useEffect(() => {
    if (!useAppStore.getState().catalogue) refreshCatalogue().catch(() => {});
  }, [refreshCatalogue]);

  useEffect(() => {
    if (nudge === 0) return;
    const timer = setTimeout(() => setNudge(0), NUDGE_MS);
    return () => clearTimeout(timer);
  }, [nudge]);

  const free = catalogue?.free_monthly_words;
  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-col items-center gap-2 text-center">
        <img src={appIcon} alt="" className="size-14 rounded-xl" />
        <DialogTitle className="text-lg">{t.signIn.welcome}</DialogTitle>
        <p className="text-[13px] text-muted-foreground">
          {typeof free === "number" ? t.signIn.perk(formatWords(free, language)) : t.signIn.perkPlain}
        </p>
      </div>
      <IdentityKindTabs kind={kind} onChange={setKind} />
      <CodeForm
        key={kind}
        kind={kind}
        send={Api.sendCode}
        confirm={async (identity, code) => {
          await Api.signIn(identity, code);
          storeSignInKind(kind);
        }}
        submitLabel={t.signIn.submit}
        blocked={!agreed}
        onBlocked={() => setNudge((n) => n + 1)}
      >
        <AgreementCheck
          agreed={agreed}
          nudge={nudge}
          onToggle={() => {
            setAgreed((a) => !a);
            setNudge(0);
          }}
        />
      </CodeForm>
    </div>
  );
}

export function IdentityKindTabs({ kind, onChange }: { kind: IdentityKind; onChange: (kind: IdentityKind) => void }) {
  const t = useMessages();
  const tabs: [IdentityKind, string][] = [
    ["phone", t.signIn.usePhone],
    ["email", t.signIn.useEmail],
  ];
  return (
    <div role="tablist" className="flex justify-center gap-6 border-b border-border">
      {tabs.map(([value, label]) => (
        <button
          key={value}
          type="button"
          role="tab"
          aria-selected={kind === value}
          className={cn(
            "-mb-px border-b-2 px-1 pb-2 text-[13px]",
            kind === value ? "border-foreground font-medium" : "border-transparent text-muted-foreground",
          )}
          onClick={() => onChange(value)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

export interface CodeFormProps {
  kind: IdentityKind;
  send: (identity: Identity) => Promise<unknown>;
  confirm: (identity: Identity, code: string) => Promise<unknown>;
  submitLabel: string;
  blocked?: boolean;
  onBlocked?: () => void;
  children?: ReactNode;
}

export function CodeForm({ kind, send, confirm, submitLabel, blocked = false, onBlocked, children }: CodeFormProps) {
  const t = useMessages();
  const [identity, setIdentity] = useState("");
  const [code, setCode] = useState("");
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [countdown, setCountdown] = useState(0);
  const [verifying, setVerifying] = useState(false);
  const [sending, setSending] = useState(false);
  const codeField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = setTimeout(() => setCountdown((c) => c - 1), 1000);
    return () => clearTimeout(timer);
  }, [countdown]);

  const getCode = async () => {
    const value = identity.trim();
    if (value === "" || verifying || sending || countdown > 0) return;
    setSending(true);
    try {
      await send(identityOf(kind, value));
      setSentTo(value);
      setCountdown(RESEND_SECONDS);
      codeField.current?.focus();
    } catch (failure) {
      showError(failure);
    } finally {
      setSending(false);
    }
  };

  const runConfirm = async (digits: string) => {
    if (sentTo === null || digits.length !== CODE_LENGTH) return;
    setVerifying(true);
    try {
      await confirm(identityOf(kind, sentTo), digits);
    } catch (failure) {
      showError(failure);
      setCode("");
      codeField.current?.focus();
    } finally {
      setVerifying(false);
    }
  };

  const submit = () => {
    if (sentTo === null || code.length !== CODE_LENGTH) return;
    if (blocked) {
      onBlocked?.();
      return;
    }
    void runConfirm(code);
  };

  const typeCode = (text: string) => {
    const digits = text.replace(/\D/g, "").slice(0, CODE_LENGTH);
    setCode(digits);
    if (digits.length === CODE_LENGTH && !blocked && !verifying) void runConfirm(digits);
  };

  const getCodeLabel = sending ? (
    <>
      <Loader2 size={12} className="animate-spin" aria-hidden />
      {t.signIn.sending}
    </>
  ) : countdown > 0 ? (
    t.signIn.countdown(countdown)
  ) : (
    t.signIn.getCode
  );

  return (
    <form
      className="flex flex-col gap-3"
      onSubmit={(event) => {
        event.preventDefault();
        submit();
      }}
    >
      <div className="flex h-10 items-center rounded-md border border-input bg-card px-3">
        {kind === "phone" && <span className="mr-2 text-[13px] text-muted-foreground">+86</span>}
        <input
          type={kind === "phone" ? "tel" : "email"}
          autoComplete={kind === "phone" ? "tel" : "email"}
          placeholder={kind === "phone" ? t.signIn.phone : t.signIn.email}
          aria-label={kind === "phone" ? t.signIn.phone : t.signIn.email}
          value={identity}
          onChange={(event) => {
            const text = event.target.value;
            setIdentity(text);
            if (sentTo !== null && text.trim() !== sentTo) setSentTo(null);
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter" && sentTo === null) {
              event.preventDefault();
              void getCode();
            }
          }}
          className="min-w-0 flex-1 bg-transparent text-[14px] outline-none"
        />
      </div>
      <div className="flex gap-2">
        <input
          ref={codeField}
          inputMode="numeric"
          autoComplete="one-time-code"
          maxLength={CODE_LENGTH}
          placeholder={t.signIn.code}
          aria-label={t.signIn.code}
          value={code}
          onChange={(event) => typeCode(event.target.value)}
          className="h-10 min-w-0 flex-1 rounded-md border border-input bg-card px-3 text-[14px] tracking-widest outline-none focus-visible:ring-2 focus-visible:ring-ring"
        />
        <Button
          variant="outline"
          className="h-10"
          disabled={identity.trim() === "" || verifying || sending || countdown > 0}
          onClick={() => void getCode()}
        >
          {getCodeLabel}
        </Button>
      </div>
      <Button type="submit" className="h-10 w-full" disabled={sentTo === null || code.length !== CODE_LENGTH || verifying}>
        {verifying && <Loader2 size={14} className="animate-spin" aria-hidden />}
        {submitLabel}
      </Button>
      {children}
    </form>
  );
}

/** A button that looks like a link and opens a secure web address in the default browser. */
export function LinkButton({ url, children, className }: { url: string; children: ReactNode; className?: string }) {
  return (
    <button
      type="button"
      className={cn("underline decoration-current/40 underline-offset-2 hover:decoration-current", className)}
      onClick={() => void openLink(url)}
    >
      {children}
    </button>
  );
}

export interface AgreementCheckProps {
  agreed: boolean;
  nudge: number;
  onToggle: () => void;
}

export function AgreementCheck({ agreed, nudge, onToggle }: AgreementCheckProps) {
  const t = useMessages();
  const parts = t.signIn.agree;
  const nudging = nudge > 0 && !agreed;
  return (
    <div key={nudge} data-slot="agreement" className={cn("relative flex items-start gap-2 text-xs text-muted-foreground", nudging && "animate-nudge")}>
      {nudging && (
        <div role="status" className="absolute -top-9 left-0 rounded-md bg-foreground px-2 py-1 text-xs text-background shadow">
          {t.signIn.tickFirst}
        </div>
      )}
      <button
        type="button"
        role="checkbox"
        aria-checked={agreed}
        aria-label={`${parts.before}${parts.terms}${parts.and}${parts.privacy}`}
        onClick={onToggle}
        className={cn(
          "mt-0.5 flex size-3.5 shrink-0 items-center justify-center rounded-full border border-input",
          agreed && "border-primary bg-primary",
          nudging && "ring-2 ring-destructive",
        )}
      />
      <span>
        <span className="cursor-pointer" onClick={onToggle}>
          {parts.before}
        </span>
        <LinkButton url={termsUrl} className="text-foreground">
          {parts.terms}
        </LinkButton>
        {parts.and}
        <LinkButton url={privacyUrl} className="text-foreground">
          {parts.privacy}
        </LinkButton>
      </span>
    </div>
  );
}

