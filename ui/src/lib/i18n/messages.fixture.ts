// The exact interface texts that must not drift: sentences, application texts and lists of lines,
// in both languages. An entry without one language leaves that side free.
export const fixedTexts: Record<string, { en?: string; zh?: string }> = {
  "common.somethingWrong": {
    "en": "Something went wrong.",
    "zh": "出了点问题"
  },
  "app.couldNotStart": {
    "en": "Quorvane could not start",
    "zh": "言舟启动失败"
  },
  "app.views": {
    "en": "Views",
    "zh": "页面"
  },
  "app.start": {
    "en": "Start",
    "zh": "首页"
  },
  "app.history": {
    "en": "History",
    "zh": "历史"
  },
  "app.settings": {
    "en": "Settings",
    "zh": "设置"
  },
  "stage.done": {
    "en": "done",
    "zh": "完成"
  },
  "stage.failed": {
    "en": "failed",
    "zh": "失败"
  },
  "stage.transcribing": {
    "en": "transcribing…",
    "zh": "正在识别…"
  },
  "start.holdHint": {
    "en": "Hold the shortcut in any app and talk. Let go when you are done.",
    "zh": "在任意 App 中按住快捷键说话，松开结束"
  },
  "start.pressHint": {
    "en": "Press the shortcut in any app and talk. Press it again when you are done.",
    "zh": "在任意 App 中按一下快捷键开始说话，再按一下结束"
  },
  "start.holdHintTogether": {
    "en": "Hold these keys together in any app and talk. Let go when you are done.",
    "zh": "在任意 App 中同时按住组合键说话，松开结束"
  },
  "start.pressHintTogether": {
    "en": "Press these keys together in any app and talk. Press again when you are done.",
    "zh": "在任意 App 中同时按下组合键开始说话，再按一次结束"
  },
  "start.escToCancel": {
    "en": "Press Esc to cancel",
    "zh": "按 Esc 取消"
  },
  "start.hideHelp": {
    "en": "Hide the shortcut help",
    "zh": "收起快捷键说明"
  },
  "start.showHelp": {
    "en": "Show the shortcut help",
    "zh": "展开快捷键说明"
  },
  "start.accessibility": {
    "en": "Allow Quorvane to type into other apps, or it copies to the clipboard instead.",
    "zh": "允许言舟在其他 App 中输入文字，否则只能复制到剪贴板"
  },
  "start.accessibilityToast": {
    "en": "This display does not let Quorvane type into other apps: it needs an X11 session (or XWayland) with the XTest extension. Until then, what you say is copied to the clipboard.",
    "zh": "当前显示环境不允许言舟在其他 App 中输入文字：需要 X11 会话（或 XWayland）并支持 XTest 扩展。在此之前，识别结果会复制到剪贴板"
  },
  "start.inputMonitoring": {
    "en": "Allow Quorvane to hear your shortcut while other apps are in front.",
    "zh": "允许言舟在其他 App 中响应快捷键"
  },
  "start.inputMonitoringToast": {
    "en": "This display does not let Quorvane hear a single key: it needs an X11 session (or XWayland) with the XInput2 extension. Until then, choose a key combination.",
    "zh": "当前显示环境不允许言舟留意单个按键：需要 X11 会话（或 XWayland）并支持 XInput2 扩展。在此之前，请改用组合键"
  },
  "tour.keysPress": {
    "en": "In any app, press {keys} to start talking, and again to finish. The text lands where your cursor is. Click the keys to change them.",
    "zh": "在任何应用里，按下 {keys} 开始说话，再按一次结束。文字会直接出现在光标处。点按键可以更改。"
  },
  "tour.keysHold": {
    "en": "In any app, hold {keys} and talk; let go to finish. The text lands where your cursor is. Click the keys to change them.",
    "zh": "在任何应用里，按住 {keys} 说话，松开结束。文字会直接出现在光标处。点按键可以更改。"
  },
  "tour.signInBody": {
    "en": "Sign in with your phone or email for a free allowance every month.",
    "zh": "用手机号或邮箱登录，即享每月免费额度。"
  },
  "tour.tryBody": {
    "en": "Click, say a sentence, and see what comes out.",
    "zh": "点一下，说一句话，看看效果。"
  },
  "tour.historyBody": {
    "en": "Everything you have said is kept here, to search, edit and sort into categories.",
    "zh": "说过的话都在这里，可以搜索、修改、分类整理。"
  },
  "tour.settingsBody": {
    "en": "The microphone, auto polish, the cancel key and more.",
    "zh": "麦克风、自动润色、取消键等都在这里。"
  },
  "tour.stayTitle": {
    "en": "Quorvane keeps running in the background",
    "zh": "言舟会在后台运行"
  },
  "tour.stayMac": {
    "en": "Closing the window does not quit it; your shortcut works any time. Its icon is in the menu bar at the top of the screen.",
    "zh": "关闭窗口不会退出，按快捷键随时可用。言舟的图标在屏幕顶部的菜单栏里。"
  },
  "tour.stayWindows": {
    "en": "Closing the window does not quit it; your shortcut works any time. Its icon is in the notification area at the bottom right of the taskbar, perhaps under ˄.",
    "zh": "关闭窗口不会退出，按快捷键随时可用。言舟的图标在任务栏右下角的通知区域，可能收在 ˄ 里。"
  },
  "tour.stayOther": {
    "en": "Closing the window does not quit it; your shortcut works any time. Its icon is in the system tray.",
    "zh": "关闭窗口不会退出，按快捷键随时可用。言舟的图标在系统托盘里。"
  },
  "quick.placeholder": {
    "en": "Search History, or go to",
    "zh": "搜索历史，或跳转到"
  },
  "quick.toDark": {
    "en": "Switch to dark mode",
    "zh": "切换到深色模式"
  },
  "quick.toLight": {
    "en": "Switch to light mode",
    "zh": "切换到浅色模式"
  },
  "history.searchLabel": {
    "en": "Search everything you have said",
    "zh": "搜索全部记录"
  },
  "history.nothingMatches": {
    "en": "Nothing matches that.",
    "zh": "没有找到相关记录"
  },
  "history.nothingYet": {
    "en": "Nothing here yet.",
    "zh": "还没有记录"
  },
  "history.deleteTitle": {
    "en": "Delete this take?",
    "zh": "删除这条记录？"
  },
  "history.deleteBody": {
    "en": "The text and its recording are removed. This can't be undone.",
    "zh": "文字和录音将一并删除，且无法恢复。"
  },
  "history.dragToCategory": {
    "en": "Drag onto a category",
    "zh": "拖到分类中"
  },
  "calendar.howToRead": {
    "en": "How to read the calendar",
    "zh": "日历说明"
  },
  "calendar.nothing": {
    "en": "Nothing said this day.",
    "zh": "这一天没有语音输入"
  },
  "calendar.imageCopied": {
    "en": "Copied. Paste it into a chat.",
    "zh": "已复制，可以粘贴到聊天中"
  },
  "folders.none": {
    "en": "No categories yet.",
    "zh": "还没有分类"
  },
  "folders.pinned": {
    "en": "New takes go here",
    "zh": "新记录默认存放在这里"
  },
  "folders.saveHere": {
    "en": "Save new takes here",
    "zh": "设为新记录的默认位置"
  },
  "folders.stopSavingHere": {
    "en": "Stop saving new takes here",
    "zh": "取消默认位置"
  },
  "shortcut.holdModifierMac": {
    "en": "hold ⌃ ⌥ ⇧ or ⌘",
    "zh": "需包含 ⌃、⌥、⇧ 或 ⌘"
  },
  "shortcut.holdModifierOther": {
    "en": "hold Ctrl, Alt, Shift or Super",
    "zh": "需包含 Ctrl、Alt、Shift 或 Super"
  },
  "settings.shortcutHint": {
    "en": "Works everywhere, not just inside Quorvane.",
    "zh": "在任意 App 中都可使用"
  },
  "settings.shortcutHintMac": {
    "en": "A combination, or a single key: right ⌘, right ⌥, right ⌃ or Fn.",
    "zh": "可以设为组合键，也可以设为单个键：右 ⌘、右 ⌥、右 ⌃ 或 Fn"
  },
  "settings.shortcutHintWindows": {
    "en": "A combination, or a single key: right Ctrl or right Alt.",
    "zh": "可以设为组合键，也可以设为单个键：右 Ctrl 或右 Alt。"
  },
  "settings.shortcutHintLinux": {
    "en": "A combination, or a single key: right Ctrl, right Alt or right Super.",
    "zh": "可以设为组合键，也可以设为单个键：右 Ctrl、右 Alt 或右 Super。"
  },
  "settings.fnHint": {
    "en": "So the 🌐 key comes to Quorvane, set System Settings › Keyboard › “Press 🌐 key to” to “Do Nothing”.",
    "zh": "请在“系统设置 › 键盘”中，把“按下 🌐 键时”设为“不执行任何操作”"
  },
  "settings.fnTroubleshoot": {
    "en": "If Fn does nothing",
    "zh": "如果按 Fn 没有反应"
  },
  "settings.allShortcutsHint": {
    "en": "Press {keys} any time to see them.",
    "zh": "随时按 {keys} 查看"
  },
  "settings.activationToggle": {
    "en": "Press to start and stop",
    "zh": "按一下开始，再按一下结束"
  },
  "settings.cancelKeyHint": {
    "en": "Only active while a recording is running.",
    "zh": "仅在录音时生效"
  },
  "settings.polishHint": {
    "en": "Removes fillers like “um” and repeated words, so sentences read smoothly. Off, you get exactly what you said.",
    "zh": "去掉“嗯”“啊”等语气词和重复的话，让句子更通顺。关闭后按原话输出。"
  },
  "settings.layoutHint": {
    "en": "Splits longer dictations into paragraphs and turns points into lists, without changing a word.",
    "zh": "较长的语音输入会自动分段，要点整理成列表，不改动任何文字。"
  },
  "settings.micSilent": {
    "en": "Nothing was heard. Check that this microphone is connected and not muted.",
    "zh": "没有听到声音，请检查这个麦克风是否已连接、是否被静音。"
  },
  "settings.overlay": {
    "en": "Show the recording overlay",
    "zh": "显示录音悬浮窗"
  },
  "settings.overlayHint": {
    "en": "A small window near the bottom of the screen while Quorvane is listening.",
    "zh": "录音时在屏幕底部显示一个小窗口"
  },
  "settings.historyHint": {
    "en": "Kept only on this computer, and deleted once it expires.",
    "zh": "仅保存在本机，过期后自动删除"
  },
  "settings.recordingsHint": {
    "en": "For playing back. Never kept longer than the history.",
    "zh": "用于回放，保留时间不超过文字记录"
  },
  "settings.shortenTitle": {
    "en": "Delete older history?",
    "zh": "删除较早的记录？"
  },
  "settings.usageHint": {
    "en": "Only words and durations, for the calendar in History. Never what you said.",
    "zh": "仅记录字数和时长，用于历史日历展示"
  },
  "settings.clearUsageTitle": {
    "en": "Clear statistics?",
    "zh": "清除使用统计？"
  },
  "settings.clearUsageBody": {
    "en": "The calendar in History starts again from zero. History itself is not affected.",
    "zh": "历史中的日历将从零开始，历史记录本身不受影响。"
  },
  "settings.accessibilityTitle": {
    "en": "Quorvane cannot paste yet",
    "zh": "言舟暂时无法粘贴文字"
  },
  "settings.accessibilityBody": {
    "en": "Pasting into another app means simulating a keystroke, which Quorvane does through the X server's XTest extension. This display does not offer it: run Quorvane in an X11 session (or under XWayland), then restart it. Until then, what you say is copied to the clipboard instead.",
    "zh": "把文字粘贴到其他 App 需要模拟按键，言舟通过 X 服务器的 XTest 扩展来完成。当前显示环境不支持它：请在 X11 会话（或 XWayland）中运行言舟，然后重新启动言舟。在此之前，识别结果会复制到剪贴板。"
  },
  "settings.inputMonitoringTitle": {
    "en": "Your shortcut only works inside Quorvane",
    "zh": "快捷键只在言舟窗口中有效"
  },
  "settings.inputMonitoringBody": {
    "en": "A single key as the shortcut is watched by Quorvane itself, through the X server's XInput2 extension, so that it is heard while other apps are in front. This display does not offer it: run Quorvane in an X11 session (or under XWayland), or choose a key combination. Quorvane only notes when that key goes down and up, never what you type.",
    "zh": "单键快捷键由言舟通过 X 服务器的 XInput2 扩展自己留意按键，这样其他 App 位于前台时也能响应。当前显示环境不支持它：请在 X11 会话（或 XWayland）中运行言舟，或改用组合键。言舟只留意这个键的按下和松开，不会读取你输入的内容。"
  },
  "settings.grantToast": {
    "en": "This display still does not allow it: run Quorvane in an X11 session (or under XWayland), then restart it.",
    "zh": "当前显示环境仍不支持：请在 X11 会话（或 XWayland）中运行言舟，然后重新启动言舟"
  },
  "service.endpointHint": {
    "en": "The base URL, up to and including the version.",
    "zh": "基础 URL，需包含版本号"
  },
  "service.apiKeyOptional": {
    "en": "Leave empty if the server does not ask for one.",
    "zh": "服务无需密钥时可留空"
  },
  "service.keyUnavailable": {
    "en": "No keyring service (Secret Service) is running, so the saved key cannot be read. Leave the field empty to keep it; a new key can be saved once GNOME Keyring or KWallet runs.",
    "zh": "没有正在运行的密钥环服务（Secret Service），无法读取已保存的密钥。留空即保持不变；启动 GNOME Keyring 或 KWallet 后才能保存新密钥"
  },
  "service.modelHint": {
    "en": "Any model the service offers, by its exact id.",
    "zh": "填写服务提供的模型 ID，需完全一致"
  },
  "signIn.welcome": {
    "en": "Welcome to Quorvane",
    "zh": "欢迎使用言舟"
  },
  "signIn.perkPlain": {
    "en": "Sign in and get free words every month.",
    "zh": "登录即享每月免费额度"
  },
  "signIn.agree.before": {
    "en": "I have read and agree to the ",
    "zh": "我已阅读并同意"
  },
  "signIn.agree.terms": {
    "zh": "《用户协议》"
  },
  "signIn.agree.and": {
    "zh": "和"
  },
  "signIn.agree.privacy": {
    "zh": "《隐私政策》"
  },
  "signIn.tickFirst": {
    "en": "Please read and tick to agree first",
    "zh": "请先阅读并勾选协议"
  },
  "signIn.done": {
    "en": "Signed in.",
    "zh": "登录成功"
  },
  "update.autoHint": {
    "en": "Downloads and installs new versions in the background. They take effect after a restart.",
    "zh": "在后台自动下载并安装新版本，重启后生效"
  },
  "update.upToDate": {
    "en": "You have the latest version.",
    "zh": "已是最新版本"
  },
  "update.development": {
    "en": "This build does not update itself.",
    "zh": "此版本不会自动更新"
  },
  "upgradeCard.offerAny": {
    "en": "Upgrade for more words",
    "zh": "升级，获得更多字数"
  },
  "upgradeCard.credit": {
    "en": "What is left of your plan counts toward it",
    "zh": "当前套餐剩余部分可抵扣"
  },
  "upgradeCard.renew": {
    "en": "Renew to keep going without a break",
    "zh": "续费，不间断使用"
  },
  "deleteAccount.hint": {
    "en": "Removes your phone number, plan and usage. This cannot be undone.",
    "zh": "删除手机号、套餐和用量记录，且无法恢复"
  },
  "deleteAccount.title": {
    "en": "Delete your account?",
    "zh": "注销账户？"
  },
  "deleteAccount.body": {
    "en": "Your phone number, plan and usage are deleted and cannot be recovered. History on this computer is not affected.",
    "zh": "注销后，手机号、套餐和用量记录将被删除，且无法恢复。本机的历史记录不受影响。"
  },
  "deleteAccount.done": {
    "en": "Account deleted.",
    "zh": "账户已注销"
  },
  "account.signInHint": {
    "en": "Quorvane's built-in service needs an account.",
    "zh": "登录后即可使用言舟的语音识别服务"
  },
  "account.signOutHint": {
    "en": "History on this computer stays.",
    "zh": "本机的历史记录不受影响"
  },
  "account.signOutTitle": {
    "en": "Sign out?",
    "zh": "退出登录？"
  },
  "account.signOutBody": {
    "en": "You will need to sign in again to use Quorvane's service. Your history on this computer stays.",
    "zh": "退出后需重新登录才能使用言舟的语音识别服务。本机的历史记录不受影响。"
  },
  "identity.hint": {
    "en": "Once it is confirmed, you can sign in with it.",
    "zh": "验证后即可用它登录"
  },
  "identity.added": {
    "en": "Added.",
    "zh": "已绑定"
  },
  "identity.changed": {
    "en": "Changed.",
    "zh": "已更换"
  },
  "identity.removed": {
    "en": "Removed.",
    "zh": "已解绑"
  },
  "plan.free": {
    "en": "Free",
    "zh": "免费版"
  },
  "plan.basic": {
    "en": "Basic",
    "zh": "基础版"
  },
  "plan.standard": {
    "en": "Standard",
    "zh": "标准版"
  },
  "plan.pro": {
    "en": "Pro",
    "zh": "专业版"
  },
  "plan.unlimited": {
    "en": "Unlimited",
    "zh": "无限版"
  },
  "plans.description": {
    "en": "Paid once. No automatic renewal.",
    "zh": "一次性付款，不自动续费。"
  },
  "plans.equivalentBefore": {
    "en": "",
    "zh": "折合每月 "
  },
  "plans.equivalentAfter": {
    "en": " a month",
    "zh": ""
  },
  "plans.paid": {
    "en": "Paid",
    "zh": "支付成功"
  },
  "plans.scanTitle": {
    "en": "Scan with Alipay",
    "zh": "支付宝扫码支付"
  },
  "plans.waiting": {
    "en": "Waiting for payment…",
    "zh": "等待支付…"
  },
  "plans.closed": {
    "en": "This payment was closed. Go back to start again.",
    "zh": "订单已关闭，请返回重新下单"
  }
};

export const fixedLists: Record<string, { en: string[]; zh: string[] }> = {
  "calendar.howToReadLines": {
    "en": [
      "The more bars, and the taller, the more was said.",
      "Click a day to see what was said, below."
    ],
    "zh": [
      "竖线越多、越高，说得越多。",
      "点击某一天，在下方查看当天的记录。"
    ]
  },
  "calendar.scan": {
    "en": [
      "Scan to",
      "download"
    ],
    "zh": [
      "扫码",
      "下载"
    ]
  },
  "settings.fnTroubleshootLines": {
    "en": [
      "If pressing Fn does nothing:",
      "check that System Settings › Keyboard › “Press 🌐 key to” is “Do Nothing”."
    ],
    "zh": [
      "如果按 Fn 没有反应：",
      "确认“系统设置 › 键盘”中“按下 🌐 键时”为“不执行任何操作”"
    ]
  },
  "plans.rules": {
    "en": [
      "Words reset every month on the day your plan started; words left over do not carry into the next month.",
      "Buying the plan you are on extends it.",
      "Upgrading starts today: what is left of your plan is taken off the price, counted by whichever is smaller — the days left or the words left.",
      "Downgrading starts when your current plan ends."
    ],
    "zh": [
      "每月额度按开通日重置，当月未用完的额度不累积到下月。",
      "续费同一套餐，有效期顺延。",
      "升级立即生效，原套餐的剩余价值可抵扣新套餐费用，按剩余天数与剩余字数中较少的一项折算。",
      "降级在当前套餐到期后生效。"
    ]
  },
  "plans.topupRules": {
    "en": [
      "Used automatically once your monthly words run out.",
      "Kept when you change plans."
    ],
    "zh": [
      "月额度用完后自动使用。",
      "更换套餐时保留。"
    ]
  }
};
