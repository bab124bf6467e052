/*
 * Turns an AppError into text in three forms: the sentence shown to the user, the JSON string sent
 * to the page, and a diagnostic form. error_message picks by kind: a service code is looked up in
 * the table here, a library error gets a prefix before its own text, and a failed request with a
 * known cause or a dictation without speech takes its sentence from error_text. The interface
 * language is read at each call, so one error can read differently after the language changes. The
 * table is also handed out in both languages, so that stored sentences can be recognised and
 * restated.
 */
#include "error.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "error_texts.h"
#include "language.h"

namespace qv {

namespace {

// One row of the table: the code is compared whole and case-sensitively, and the views point at
// string literals, so copies of them stay valid for the whole run.
struct ServiceText {
    std::string_view code;
    std::string_view en;
    std::string_view zh;
};

// Texts used by two codes each are named once, so the two rows cannot drift apart.
constexpr std::string_view paused_en = "Sign-in codes are paused for now. Try again later.";
constexpr std::string_view paused_zh = "验证码暂时无法发送，请稍后再试";
constexpr std::string_view audio_missing_en = "The recording was empty. Try again.";
constexpr std::string_view audio_missing_zh = "录音为空，请重试";
constexpr std::string_view unavailable_en = "Quorvane's service is having trouble. Try again in a moment.";
constexpr std::string_view unavailable_zh = "服务暂时不可用，请稍后再试";

// The size is written out: a new row needs a higher number, or it does not compile, and a number
// too high leaves blank rows whose empty code would match an empty service code. Rewording a
// sentence also means that texts stored with the old words no longer match this row in
// restate_error.
constexpr std::array<ServiceText, 31> service_texts {{
    {"invalid_phone", "Enter an 11-digit mainland mobile number.", "请输入 11 位中国大陆手机号"},
    {"invalid_email", "Enter a valid email address.", "请输入正确的邮箱地址"},
    {"code_too_soon", "Wait a minute before asking for another code.", "请 1 分钟后再获取验证码"},
    {"code_daily_limit", "Too many codes today. Try again tomorrow.", "今日获取验证码次数已达上限，请明天再试"},
    {"sms_limited", "Too many codes sent to this number. Try again later.", "该号码获取验证码过于频繁，请稍后再试"},
    {"code_ip_limit", "Too many codes have been requested from this network. Try again in an hour.",
     "当前网络获取验证码过于频繁，请 1 小时后再试"},
    {"sms_paused", paused_en, paused_zh},
    {"email_paused", paused_en, paused_zh},
    {"code_not_requested", "Ask for a code first.", "请先获取验证码"},
    {"code_expired", "That code has expired. Ask for a new one.", "验证码已过期，请重新获取"},
    {"code_attempts_exceeded", "Too many wrong codes. Ask for a new one.", "验证码错误次数过多，请重新获取"},
    {"code_wrong", "That code is not right.", "验证码错误"},
    {"identity_taken", "This is already used by another account.", "该手机号或邮箱已被其他账户使用"},
    {"last_identity", "Add another way to sign in before removing this one.", "请先绑定其他登录方式，再解绑"},
    {"sign_in_required", "Sign in to use Quorvane's service.", "登录后即可使用言舟的语音识别服务"},
    {"unauthorized", "Your Quorvane session has ended. Sign in again.", "登录已过期，请重新登录"},
    {"quota_exhausted", "You have used all your words for this month. Upgrade your plan to keep going.",
     "本月额度已用完，升级套餐即可继续使用"},
    {"unknown_plan", "That plan is no longer offered. Open Plans again and choose another.", "该套餐已下架，请重新选择"},
    {"invalid_packs", "Choose a different number of packs.", "请调整加量包的数量"},
    {"topup_unavailable", "Extra words are not on sale right now.", "暂不提供加量包"},
    {"order_not_found", "That order could not be found.", "订单不存在"},
    {"payments_unavailable", "Payments are not available right now. Try again later.", "支付暂不可用，请稍后再试"},
    {"audio_missing", audio_missing_en, audio_missing_zh},
    {"audio_empty", audio_missing_en, audio_missing_zh},
    {"audio_unreadable", "The recording could not be read. Try again.", "无法读取这段录音，请重试"},
    {"audio_too_large", "That recording is too long. Keep it under five minutes.", "录音过长，请控制在 5 分钟以内"},
    {"speech_busy", "The speech service is busy. Try again in a moment.", "语音服务繁忙，请稍后再试"},
    {"speech_unavailable", unavailable_en, unavailable_zh},
    {"upstream_unavailable", unavailable_en, unavailable_zh},
    // The app's own: no keyring (Secret Service) on the session bus.
    {"keyring_unavailable",
     "No keyring service (Secret Service) is running, so the key cannot be stored. Start GNOME Keyring or KWallet "
     "and try again.",
     "没有正在运行的密钥环服务（Secret Service），无法保存密钥。请启动 GNOME Keyring 或 KWallet 后重试"},
    {"keyring_key_unreadable",
     "No keyring service (Secret Service) is running, so this service's key cannot be read. Start GNOME Keyring or "
     "KWallet and try again.",
     "没有正在运行的密钥环服务（Secret Service），无法读取这个服务的密钥。请启动 GNOME Keyring 或 KWallet 后重试"},
}};

// Both forms take exactly one argument, the HTTP status. They are parsed at run time, so a second
// "{}" here would throw when the message is made and not fail the build.
constexpr std::string_view fallback_en = "Quorvane's service answered with an error ({}). Try again in a moment.";
constexpr std::string_view fallback_zh = "服务出错（{}），请稍后再试";

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The "?" is left for a value outside the enum.
const char* kind_name(AppError::Kind kind)
{
    switch (kind) {
    case AppError::Kind::Message: return "Message";
    case AppError::Kind::Service: return "Service";
    case AppError::Kind::Db: return "Db";
    case AppError::Kind::Migrate: return "Migrate";
    case AppError::Kind::Http: return "Http";
    case AppError::Kind::Shell: return "Shell";
    case AppError::Kind::Json: return "Json";
    case AppError::Kind::Audio: return "Audio";
    case AppError::Kind::Provider: return "Provider";
    case AppError::Kind::NotFound: return "NotFound";
    case AppError::Kind::NoSpeech: return "NoSpeech";
    case AppError::Kind::Output: return "Output";
    }
    return "?";
}

// A text as a quoted, escaped literal for diagnostics.
std::string quote_text(std::string_view text)
{
    // Goes byte by byte, which suits UTF-8: the bytes of a multi-byte character are never equal to
    // these ASCII ones, so Chinese text passes unchanged. The input a"b comes out as "a\"b".
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

// Only for the wrapping kinds: wrapped() is nullptr for the others and is dereferenced here
// without a test.
std::string prefixed(std::string_view en, std::string_view zh, const AppError& error)
{
    return tr(en, zh) + error.wrapped()->text;
}

}  // namespace

// Decides whether wrapped() gives the library error or nullptr. A kind made through AppError::wrap
// must be listed here, or error_message would dereference a null pointer for it.
bool AppError::is_wrapping() const
{
    switch (m_kind) {
    case Kind::Db:
    case Kind::Migrate:
    case Kind::Http:
    case Kind::Shell:
    case Kind::Json: return true;
    default: return false;
    }
}

// An unknown code is not an error: with status 502 it gives the fallback sentence with "(502)" in
// it, and the code itself is not shown.
std::string service_message(const std::string& code, std::uint16_t status)
{
    for (const auto& entry : service_texts)
        if (entry.code == code) return tr(entry.en, entry.zh);
    return fmt::format(fmt::runtime(ui_is_chinese() ? fallback_zh : fallback_en), status);
}

std::vector<BilingualText> service_texts_both_languages()
{
    std::vector<BilingualText> texts;
    for (const auto& entry : service_texts) texts.push_back({entry.en, entry.zh});
    // The fallback goes last because restate_error tries the texts in this order, the fixed
    // sentences before the one with a detail.
    texts.push_back({fallback_en, fallback_zh});
    return texts;
}

std::string error_message(const AppError& error)
{
    switch (error.kind()) {
    case AppError::Kind::Message:
    case AppError::Kind::Provider:
    case AppError::Kind::Output: return error.payload();
    case AppError::Kind::Service: return service_message(error.code(), error.status());
    case AppError::Kind::Db: return prefixed("database error: ", "数据库出错：", error);
    case AppError::Kind::Migrate: return prefixed("migration error: ", "数据库升级出错：", error);
    case AppError::Kind::Http:
        // error_text puts the network prefix on by itself, so prefixed is not used here. The cause
        // "http.timeout" with the detail "example.org" gives "network error: example.org did not
        // answer in time. Check your network and try again." The detail is passed even when empty;
        // a sentence without "{}" ignores it.
        if (const auto& cause = error.wrapped()->cause; !cause.empty())
            return error_text(cause, {error.wrapped()->cause_detail});
        return prefixed("network error: ", "网络出错：", error);
    // No prefix, so a caller can put its own words in front, as the clipboard commands do.
    case AppError::Kind::Shell: return error.wrapped()->text;
    case AppError::Kind::Json: return prefixed("could not read or write JSON: ", "无法读写 JSON：", error);
    case AppError::Kind::Audio: return tr("microphone: ", "麦克风：") + error.payload();
    case AppError::Kind::NotFound:
        // The word order differs by language, so this cannot be a prefix: the noun "take" gives
        // "take not found" in English and follows the verb in Chinese. The noun itself is inserted
        // as it was given.
        return ui_is_chinese() ? "找不到" + error.payload() : error.payload() + " not found";
    case AppError::Kind::NoSpeech:
        return error_text("no_speech");
    }
    return {};
}

nlohmann::json error_to_ipc(AppError&& error)
{
    // Moves the error into a local, so the caller's object is left moved-from and must not be
    // displayed again.
    AppError consumed = std::move(error);
    return nlohmann::json(error_message(consumed));
}

const WrappedError* error_source(const AppError& error)
{
    return error.wrapped();
}

std::string debug_error(const AppError& error)
{
    std::string name = kind_name(error.kind());
    // This kind carries no payload; without the early return it would print as NoSpeech("").
    if (error.kind() == AppError::Kind::NoSpeech) return name;
    if (error.kind() == AppError::Kind::Service)
        return fmt::format("Service {{ code: {}, status: {} }}", quote_text(error.code()), error.status());
    // A wrapped error's own debug form is printed bare, and its text is quoted only when that form
    // is empty: AppError::db("no such table") prints as Db("no such table").
    if (const auto* wrapped = error.wrapped())
        return fmt::format("{}({})", name, wrapped->debug.empty() ? quote_text(wrapped->text) : wrapped->debug);
    return fmt::format("{}({})", name, quote_text(error.payload()));
}

}  // namespace qv
