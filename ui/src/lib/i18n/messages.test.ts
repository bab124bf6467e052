import { Messages } from ".";
import { fixedLists, fixedTexts } from "./messages.fixture";

type Entry = { key: string; value: unknown };

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** Every entry by its dotted key: groups, their entries and the entries of their nested records. */
function entries(table: object): Entry[] {
  const out: Entry[] = [];
  for (const [group, records] of Object.entries(table)) {
    for (const [name, value] of Object.entries(records as object)) {
      if (isRecord(value)) {
        for (const [inner, text] of Object.entries(value)) out.push({ key: `${group}.${name}.${inner}`, value: text });
      } else {
        out.push({ key: `${group}.${name}`, value });
      }
    }
  }
  return out;
}

function kindOf(value: unknown): string {
  if (typeof value === "function") return `function/${value.length}`;
  if (Array.isArray(value)) return `list/${value.length}`;
  return typeof value;
}

function lookup(side: "en" | "zh", key: string): unknown {
  return key.split(".").reduce<unknown>((at, part) => (at as Record<string, unknown>)?.[part], Messages[side]);
}

const en = entries(Messages.en);
const zh = entries(Messages.zh);

describe("interface texts", () => {
  it("have the same 387 keys on both sides, in the same order", () => {
    expect(en).toHaveLength(387);
    expect(zh.map((e) => e.key)).toEqual(en.map((e) => e.key));
  });

  it("have the same kind, number of arguments and number of lines on both sides", () => {
    expect(zh.map((e) => kindOf(e.value))).toEqual(en.map((e) => kindOf(e.value)));
    const kinds = en.map((e) => kindOf(e.value).split("/")[0]);
    expect(kinds.filter((k) => k === "string")).toHaveLength(323);
    expect(kinds.filter((k) => k === "list")).toHaveLength(5);
    expect(kinds.filter((k) => k === "function")).toHaveLength(59);
  });

  it("name nested records only for the retention choices and the sign-in agreement", () => {
    const nested = en.filter((e) => e.key.split(".").length > 2).map((e) => e.key.split(".").slice(0, 2).join("."));
    expect([...new Set(nested)]).toEqual(["settings.retention", "signIn.agree"]);
  });

  it("leave no text empty except the pieces joined around a price", () => {
    const empty = [...en.map((e) => ["en", e] as const), ...zh.map((e) => ["zh", e] as const)]
      .filter(([, e]) => e.value === "")
      .map(([side, e]) => `${side}:${e.key}`);
    expect(empty.sort()).toEqual(["en:plans.equivalentBefore", "zh:plans.equivalentAfter"]);
  });

  it.each(["settings.shortcutHintLinux", "settings.shortcutHintWindows"])(
    "end %s with a full stop, so that the cancel text after it reads as a sentence of its own",
    (key) => {
      for (const side of ["en", "zh"] as const) {
        const joined = `${lookup(side, key) as string} ${Messages[side].start.escToCancel}`;
        expect(joined).toMatch(side === "en" ? /\. Press Esc to cancel$/ : /。 按 Esc 取消$/);
      }
    },
  );

  // What the page shows on Linux: no macOS or Windows place, key or symbol.
  it.each([
    "start.accessibilityToast", "start.inputMonitoringToast", "settings.accessibilityBody", "settings.inputMonitoringBody",
    "settings.grantToast", "settings.shortcutHintLinux", "shortcut.holdModifierOther", "tour.stayOther",
  ])("name nothing of macOS or Windows in %s", (key) => {
    for (const side of ["en", "zh"] as const) {
      expect(lookup(side, key)).not.toMatch(/System Settings|System Preferences|macOS|\bMac\b|⌘|⌥|Command|Option|Windows|系统设置|系统偏好|访达|菜单栏/);
    }
  });

  it.each(Object.entries(fixedTexts))("keep the exact text of %s", (key, expected) => {
    if (expected.en !== undefined) expect(lookup("en", key)).toBe(expected.en);
    if (expected.zh !== undefined) expect(lookup("zh", key)).toBe(expected.zh);
  });

  it.each(Object.entries(fixedLists))("keep the exact lines of %s", (key, expected) => {
    expect(lookup("en", key)).toEqual(expected.en);
    expect(lookup("zh", key)).toEqual(expected.zh);
  });

  // [key, arguments, English, Chinese]
  const calls: [string, unknown[], string, string][] = [
    ["quick.searchFor", ["tea"], "Search History for “tea”", "在历史中搜索“tea”"],
    ["history.dayActions", ["Monday"], "Actions for Monday", "Monday的更多操作"],
    ["history.count", [1], "1 take", "1 条"],
    ["history.count", [2], "2 takes", "2 条"],
    ["history.deleteDayTitle", ["Today"], "Delete everything from Today?", "删除Today的全部记录？"],
    ["history.deleteDayBody", [1], "1 take and its recording are removed. This can't be undone.", "将删除 1 条记录及其录音，且无法恢复。"],
    ["history.deleteDayBody", [3], "3 takes and their recordings are removed. This can't be undone.", "将删除 3 条记录及其录音，且无法恢复。"],
    ["calendar.youSaid", ["May"], "In May you said", "May，你说了"],
    ["calendar.saved", [2, 5], "≈ 2 h 5 min", "≈ 2 小时 5 分"],
    ["calendar.saved", [0, 40], "≈ 40 min", "≈ 40 分钟"],
    ["calendar.streak", [1], "1 day", "1 天"],
    ["calendar.streak", [4], "4 days", "4 天"],
    ["calendar.spoken", [1, 0], "1 h 0 min", "1 小时 0 分"],
    ["calendar.spoken", [0, 7], "7 min", "7 分钟"],
    ["calendar.dictations", [12], "12", "12 次"],
    ["calendar.yearTotal", ["12,000"], "12,000 words in all", "共 12,000 字"],
    ["calendar.dayWords", ["300"], "300 words", "300 字"],
    ["calendar.deleted", [1, "20"], "1 dictation, 20 words. The history of this day was deleted; only its numbers are kept.", "语音输入 1 次，共 20 字。这一天的记录已删除，只保留了统计信息。"],
    ["calendar.deleted", [2, "40"], "2 dictations, 40 words. The history of this day was deleted; only its numbers are kept.", "语音输入 2 次，共 40 字。这一天的记录已删除，只保留了统计信息。"],
    ["calendar.shareTitle", ["May 2026"], "Share May 2026", "分享May 2026"],
    ["folders.collapse", ["Work"], "Collapse Work", "收起「Work」"],
    ["folders.expand", ["Work"], "Expand Work", "展开「Work」"],
    ["folders.actions", ["Work"], "Work actions", "「Work」的操作"],
    ["shortcut.right", ["⌘"], "Right ⌘", "右 ⌘"],
    ["settings.shortenBody", [3, 0], "3 entries will be deleted now. This cannot be undone.", "将立即删除 3 条记录，且无法恢复。"],
    ["settings.shortenBody", [1, 1], "1 entry and 1 recording will be deleted now. This cannot be undone.", "将立即删除 1 条记录和 1 段录音，且无法恢复。"],
    ["settings.shortenBody", [0, 2], "2 recordings will be deleted now. This cannot be undone.", "将立即删除 2 段录音，且无法恢复。"],
    ["signIn.perk", ["2 万字"], "Sign in and get 2 万字 free every month.", "登录即享每月 2 万字免费额度"],
    ["signIn.countdown", [42], "42s", "42 秒"],
    ["update.ready", ["0.3.0"], "Quorvane 0.3.0 is ready. Restart to use it.", "言舟 0.3.0 已就绪，重启即可使用"],
    ["update.readyShort", ["0.3.0"], "0.3.0 is ready. Restart to use it.", "0.3.0 已就绪，重启即可使用"],
    ["update.available", ["0.3.0"], "Version 0.3.0 is available.", "有新版本 0.3.0"],
    ["update.downloading", ["0.3.0", 40], "Downloading 0.3.0… 40%", "正在下载 0.3.0… 40%"],
    ["update.downloading", ["0.3.0", null], "Downloading 0.3.0…", "正在下载 0.3.0…"],
    ["upgradeCard.left", ["5", "10"], "5 of 10 left", "剩 5 / 10"],
    ["upgradeCard.usedUp", ["May 3"], "Used up · resets May 3", "已用完 · May 3重置"],
    ["upgradeCard.daysLeft", [0], "Ends today", "今天到期"],
    ["upgradeCard.daysLeft", [1], "Ends in 1 day", "还有 1 天到期"],
    ["upgradeCard.daysLeft", [5], "Ends in 5 days", "还有 5 天到期"],
    ["upgradeCard.offer", ["Pro", "¥49.9"], "Upgrade to Pro · ¥49.9 a month", "升级到Pro · 每月\u00a0¥49.9"],
    ["upgradeCard.offerUnlimited", ["Pro"], "Upgrade to Pro · no word limit", "升级到Pro · 不限字数"],
    ["upgradeCard.renewDetail", ["Pro", "¥49.9"], "Pro · ¥49.9 a month", "Pro · 每月\u00a0¥49.9"],
    ["expiry.soon", ["Pro", "May 3"], "Pro ends on May 3.", "Pro将于 May 3 到期"],
    ["expiry.toast", ["Pro", 0], "Pro ends today. Renew to keep your monthly words.", "Pro今天到期，记得及时续费"],
    ["expiry.toast", ["Pro", 1], "Pro ends in 1 day. Renew to keep your monthly words.", "Pro还有 1 天到期，记得及时续费"],
    ["expiry.toast", ["Pro", 3], "Pro ends in 3 days. Renew to keep your monthly words.", "Pro还有 3 天到期，记得及时续费"],
    ["deleteAccount.planLoss", ["Pro", "May 3"], "What is left of Pro (until May 3) is lost and not refunded.", "Pro的剩余有效期（至 May 3）将一并作废，不予退款。"],
    ["accountMenu.left", ["5 words", "May 3"], "5 words left this month · resets May 3", "本月剩余 5 words · May 3重置"],
    ["accountMenu.unlimited", ["May 3"], "Unlimited · plan runs until May 3", "不限字数 · 有效期至 May 3"],
    ["account.resets", ["May 3"], "Resets May 3.", "May 3重置。"],
    ["account.topup", ["5 words"], "Plus 5 words from extra words.", "另有加量包 5 words。"],
    ["account.planUntil", ["May 3"], "Plan runs until May 3.", "套餐有效期至 May 3。"],
    ["account.nextPlan", ["Pro", "May 3"], "Changes to Pro on May 3.", "May 3起转为Pro。"],
    ["account.leftOf", ["5", "10"], "5 left of 10", "剩余 5 / 10"],
    ["identity.addTitle", ["phone"], "Add a mobile number", "绑定手机号"],
    ["identity.addTitle", ["email"], "Add an email", "绑定邮箱"],
    ["identity.changeTitle", ["phone"], "Change mobile number", "更换手机号"],
    ["identity.changeTitle", ["email"], "Change email", "更换邮箱"],
    ["identity.removeTitle", ["phone"], "Remove mobile number?", "解绑手机号？"],
    ["identity.removeTitle", ["email"], "Remove email?", "解绑邮箱？"],
    ["identity.removeBody", ["a@b.c"], "You will no longer be able to sign in with a@b.c.", "解绑后将不能再用 a@b.c 登录。"],
    ["plans.yearlySave", [1], "1 month free", "送 1 个月"],
    ["plans.yearlySave", [2], "2 months free", "送 2 个月"],
    ["plans.wordsAMonth", ["1 万字"], "1 万字 a month", "每月 1 万字"],
    ["plans.pay", ["¥9.9"], "Pay ¥9.9", "支付 ¥9.9"],
    ["plans.explainExtend", ["Pro", true, "May 3"], "Adds a year to Pro. It then runs until May 3.", "Pro顺延一年，有效期至 May 3。"],
    ["plans.explainExtend", ["Pro", false, "May 3"], "Adds a month to Pro. It then runs until May 3.", "Pro顺延一个月，有效期至 May 3。"],
    ["plans.extendNoWords", ["May 3"], "This month's words do not come back: they reset on May 3. To keep going now, choose a bigger plan.", "本月额度不会恢复，May 3 重置。想马上继续用，请选择更高的套餐。"],
    ["plans.explainUpgrade", ["Pro", "Basic", "¥5", "¥45"], "Pro starts today. ¥5 left on Basic is taken off, so you pay ¥45.", "Pro立即生效，Basic剩余价值抵扣 ¥5，实付 ¥45。"],
    ["plans.explainUpgradeNoCredit", ["Pro", "Basic"], "Pro starts today and Basic ends. Nothing is left on Basic to take off.", "Pro立即生效，Basic已无剩余价值可抵扣。"],
    ["plans.explainCovered", ["Pro", "Basic", "May 3"], "What is left on Basic covers it, so there is nothing to pay. Pro starts today and runs until May 3.", "Basic的剩余价值足以抵扣，无需付款。Pro立即生效，有效期至 May 3。"],
    ["plans.explainDowngrade", ["Basic", "Pro", "May 3"], "Basic starts when Pro ends, on May 3.", "Basic将在Pro到期后（May 3）生效。"],
    ["plans.planActive", ["Pro"], "Pro is active.", "Pro已生效。"],
    ["plans.wordsAdded", ["5 万字"], "5 万字 added.", "已增加 5 万字。"],
    ["plans.scanBody", ["¥9.9"], "Open Alipay on your phone, tap Scan, and pay ¥9.9.", "打开支付宝“扫一扫”，扫描下方二维码支付 ¥9.9"],
    ["plans.orderPlan", ["Pro", true], "Pro, one year", "Pro，一年"],
    ["plans.orderPlan", ["Pro", false], "Pro, one month", "Pro，一个月"],
    ["plans.orderTopup", ["5 万字"], "Extra words, 5 万字", "加量包 5 万字"],
  ];

  it("cover every text function with a case", () => {
    const functions = en.filter((e) => typeof e.value === "function").map((e) => e.key);
    expect(new Set(calls.map(([key]) => key))).toEqual(new Set(functions));
  });

  it.each(calls)("word %s with %j", (key, args, english, chinese) => {
    expect((lookup("en", key) as (...a: unknown[]) => string)(...args)).toBe(english);
    expect((lookup("zh", key) as (...a: unknown[]) => string)(...args)).toBe(chinese);
  });

  it("keep the text that carries key caps in both languages", () => {
    for (const key of ["tour.keysPress", "tour.keysHold", "settings.allShortcutsHint"]) {
      expect(lookup("en", key)).toContain("{keys}");
      expect(lookup("zh", key)).toContain("{keys}");
    }
  });
});
