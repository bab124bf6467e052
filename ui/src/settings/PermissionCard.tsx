import { toast } from "sonner";
import { Button } from "@/components/ui/button";
import { showError } from "@/lib/showError";
import { useMessages } from "@/lib/store";

export interface PermissionCardProps {
  title: string;
  body: string;
  ask: () => Promise<boolean>;
  onGranted: () => void;
}

/** A banner for a missing system permission, with a button that asks for it. */
export function PermissionCard({ title, body, ask, onGranted }: PermissionCardProps) {
  const t = useMessages();
  const onAsk = async () => {
    try {
      if (await ask()) onGranted();
      else toast.info(t.settings.grantToast);
    } catch (failure) {
      showError(failure);
    }
  };
  return (
    <div role="alert" className="mb-3 flex items-start gap-4 rounded-lg border border-border bg-card px-4 py-3">
      <div className="min-w-0 flex-1">
        <div className="text-[13px] font-medium">{title}</div>
        <p className="mt-0.5 text-xs text-muted-foreground">{body}</p>
      </div>
      <Button variant="outline" size="sm" onClick={() => void onAsk()}>
        {t.settings.askPermission}
      </Button>
    </div>
  );
}
