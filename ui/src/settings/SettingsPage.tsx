import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { AccountSection, PlanSummary } from "@/account";
import { InfoTip } from "@/components/InfoTip";
import { textWithKeys } from "@/components/KeyCaps";
import { PageLayout, SettingsRow, SettingsSection } from "@/components/PageLayout";
import { Button, linkStyle } from "@/components/ui/button";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { Api } from "@/lib/api";
import { ctrlAltSingleKeys, isMac, primaryModifierLabel, singleKeyHint, singleKeysOffered } from "@/lib/platform";
import { useAppStore, useBuiltInSelected, useMessages } from "@/lib/store";
import type { AppSettings, AudioDevice } from "@/lib/types";
import { usePermissionState } from "@/lib/usePermissionState";
import { cn } from "@/lib/utils";
import { ServiceSettings } from "@/providers";
import { updatesItself } from "@/shell";
import { ShortcutInput, type ShortcutInputControl } from "@/shortcuts/ShortcutInput";
import { ShortcutNotice } from "@/shortcuts/ShortcutNotice";
import { useShortcutProblems } from "@/shortcuts/useShortcutProblems";
import { MicCheck } from "./MicCheck";
import { PermissionCard } from "./PermissionCard";
import { RetentionSettings } from "./RetentionSettings";
import { UpdateRow } from "./UpdateRow";
import { UsageRow } from "./UsageRow";

const DEFAULT_DEVICE = "default";

function patch(partial: Partial<AppSettings>): void {
  // The store keeps the chosen value when a save fails; the page shows nothing more.
  useAppStore.getState().patchSettings(partial).catch(() => {});
}

interface Option {
  value: string;
  label: string;
  disabled?: boolean;
}

function SettingSelect({ value, options, label, onChange, onOpen }: { value: string; options: Option[]; label: string; onChange: (value: string) => void; onOpen?: () => void }) {
  return (
    <Select value={value} onValueChange={onChange} onOpenChange={(open) => open && onOpen?.()}>
      <SelectTrigger className="w-56" aria-label={label}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        {options.map((option) => (
          <SelectItem key={option.value} value={option.value} disabled={option.disabled}>
            {option.label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

function SettingSwitch({ checked, label, onChange, disabled }: { checked: boolean; label: string; onChange: (value: boolean) => void; disabled?: boolean }) {
  return <Switch checked={checked} onCheckedChange={onChange} aria-label={label} disabled={disabled} />;
}

function useAudioDevices(): [AudioDevice[], () => void] {
  const [devices, setDevices] = useState<AudioDevice[]>([]);
  const refresh = useCallback(() => {
    Api.audioDevices().then(setDevices, () => setDevices([]));
  }, []);
  useEffect(refresh, [refresh]);
  return [devices, refresh];
}

const linkButton = cn(linkStyle, "text-xs");

/** The Settings view: every setting in titled sections, with permission banners on top. */
export function SettingsPage() {
  const t = useMessages();
  const settings = useAppStore((state) => state.settings);
  const permissions = usePermissionState();
  const shortcutProblems = useShortcutProblems();
  const selfUpdating = updatesItself();
  const mainField = useRef<ShortcutInputControl>(null);
  const cancelField = useRef<ShortcutInputControl>(null);
  const builtIn = useBuiltInSelected();
  const [devices, refreshDevices] = useAudioDevices();
  if (!settings) return null;

  const singleKey = singleKeysOffered;
  let shortcutHint: ReactNode;
  if (isMac) {
    if (permissions.globeKeyTaken) {
      shortcutHint = (
        <>
          {t.settings.fnHint}{" "}
          <button type="button" className={linkButton} onClick={() => Api.openKeyboardSettings().catch(() => {})}>
            {t.settings.openKeyboardSettings}
          </button>
        </>
      );
    } else if (settings.mainShortcut === "Fn") {
      shortcutHint = (
        <>
          {t.settings.shortcutHintMac} <InfoTip label={t.settings.fnTroubleshoot} lines={t.settings.fnTroubleshootLines} />
        </>
      );
    } else shortcutHint = t.settings.shortcutHintMac;
  } else shortcutHint = ctrlAltSingleKeys ? singleKeyHint(t.settings) : t.settings.shortcutHint;
  // A shortcut that does nothing says so in place of the hint.
  if (shortcutProblems.main && settings.mainShortcut)
    shortcutHint = <ShortcutNotice problem={shortcutProblems.main} onChange={() => mainField.current?.start()} />;
  const cancelHint =
    shortcutProblems.cancel && settings.cancelShortcut ? (
      <ShortcutNotice cancel problem={shortcutProblems.cancel} onChange={() => cancelField.current?.start()} />
    ) : (
      t.settings.cancelKeyHint
    );

  const device = settings.inputDevice && devices.some((d) => d.id === settings.inputDevice) ? settings.inputDevice : DEFAULT_DEVICE;

  return (
    <PageLayout title={t.settings.title}>
      {permissions.inputMonitoringMissing && (
        <PermissionCard
          title={t.settings.inputMonitoringTitle}
          body={t.settings.inputMonitoringBody}
          ask={Api.requestInputMonitoring}
          onGranted={() => permissions.setInputMonitoringMissing(false)}
        />
      )}
      {permissions.accessibility === false && (
        <PermissionCard
          title={t.settings.accessibilityTitle}
          body={t.settings.accessibilityBody}
          ask={Api.requestAccessibility}
          onGranted={() => permissions.setAccessibility(true)}
        />
      )}

      <SettingsSection title={t.settings.dictation}>
        {builtIn && <PlanSummary />}
        <SettingsRow
          label={t.settings.shortcut}
          hint={shortcutHint}
          control={
            <ShortcutInput
              controlRef={mainField}
              value={settings.mainShortcut}
              singleKey={singleKey}
              onChange={(text) => text && patch({ mainShortcut: text })}
            />
          }
        />
        <SettingsRow
          label={t.settings.activation}
          control={
            <SettingSelect
              label={t.settings.activation}
              value={settings.activation}
              onChange={(value) => patch({ activation: value as AppSettings["activation"] })}
              options={[
                { value: "toggle", label: t.settings.activationToggle },
                { value: "pushToTalk", label: t.settings.activationHold },
              ]}
            />
          }
        />
        <SettingsRow
          label={t.settings.cancelKey}
          hint={cancelHint}
          control={
            <ShortcutInput
              controlRef={cancelField}
              value={settings.cancelShortcut}
              allowEmpty
              unmodified
              onChange={(text) => patch({ cancelShortcut: text })}
            />
          }
        />
        <MicCheck device={settings.inputDevice}>
          <SettingSelect
            label={t.settings.microphone}
            value={device}
            onOpen={refreshDevices}
            onChange={(value) => patch({ inputDevice: value === DEFAULT_DEVICE ? null : value })}
            options={[
              { value: DEFAULT_DEVICE, label: t.settings.systemDefault },
              ...devices.map((d) => ({ value: d.id, label: d.name })),
            ]}
          />
        </MicCheck>
        <SettingsRow
          label={t.settings.polish}
          hint={t.settings.polishHint}
          control={<SettingSwitch label={t.settings.polish} checked={settings.polish} onChange={(polish) => patch({ polish })} />}
        />
        <SettingsRow
          label={t.settings.layout}
          hint={t.settings.layoutHint}
          control={<SettingSwitch label={t.settings.layout} checked={settings.layout} onChange={(layout) => patch({ layout })} />}
        />
      </SettingsSection>

      <SettingsSection title={t.settings.general}>
        <SettingsRow
          label={t.settings.language}
          control={
            <SettingSelect
              label={t.settings.language}
              value={settings.language === "zh" || settings.language === "en" ? settings.language : "system"}
              onChange={(language) => patch({ language })}
              options={[
                { value: "system", label: t.settings.matchSystem },
                { value: "zh", label: "中文" },
                { value: "en", label: "English" },
              ]}
            />
          }
        />
        <SettingsRow
          label={t.settings.appearance}
          control={
            <SettingSelect
              label={t.settings.appearance}
              value={settings.theme}
              onChange={(theme) => patch({ theme: theme as AppSettings["theme"] })}
              options={[
                { value: "system", label: t.settings.matchSystem },
                { value: "light", label: t.settings.light },
                { value: "dark", label: t.settings.dark },
              ]}
            />
          }
        />
        <SettingsRow
          label={t.settings.overlay}
          hint={t.settings.overlayHint}
          control={
            <SettingSwitch label={t.settings.overlay} checked={settings.showOverlay} onChange={(showOverlay) => patch({ showOverlay })} />
          }
        />
        <RetentionSettings settings={settings} />
        <UsageRow />
        <SettingsRow
          label={t.settings.allShortcuts}
          hint={textWithKeys(t.settings.allShortcutsHint, [primaryModifierLabel, "/"])}
          control={
            <Button variant="outline" size="sm" onClick={() => useAppStore.getState().setShortcutsOpen(true)}>
              {t.settings.viewShortcuts}
            </Button>
          }
        />
        {/* A build without an update key never updates: the row says so and its switch stays off (the
            stored setting is kept for a build that does). */}
        <SettingsRow
          label={t.update.auto}
          hint={selfUpdating ? t.update.autoHint : t.update.development}
          control={
            <SettingSwitch
              label={t.update.auto}
              checked={selfUpdating && settings.autoUpdate}
              disabled={!selfUpdating}
              onChange={(autoUpdate) => patch({ autoUpdate })}
            />
          }
        />
        <UpdateRow />
      </SettingsSection>

      <ServiceSettings />
      <AccountSection />
    </PageLayout>
  );
}
