/*
 * Checks how an AppError turns into text: the sentence a user reads, the JSON string sent to the
 * page, the detail that keeps a library's own words, and the debug form. An error holds its kind
 * and payload but no finished sentence; the wording is chosen from the process-wide interface
 * language when the text is asked for. So the tests build an error once, switch the language and
 * render it again. Those that switch it hold a LanguageGuard for their whole length.
 */
#include <gtest/gtest.h>

#include "error.h"
#include "language.h"
#include "support/language_guard.h"

using qv::AppError;
using qv::Language;
using qv::test::LanguageGuard;

namespace {
// Renders one error in the given language. The language stays set after the return, so a later
// rendering that does not set its own would follow the last call made here.
std::string in(Language language, const AppError& error)
{
    qv::set_ui_language(language);
    return qv::error_message(error);
}
}  // namespace

TEST(ErrorText, every_service_code_has_its_text_in_both_languages)
{
    LanguageGuard guard;
    // The code a service sends and its sentence in each language. Some codes share their wording,
    // such as audio_missing with audio_empty and sms_paused with email_paused, but each is looked
    // up by itself and so needs its own row.
    struct Row {
        const char* code;
        const char* en;
        const char* zh;
    } rows[] = {
        {"invalid_phone", "Enter an 11-digit mainland mobile number.", "请输入 11 位中国大陆手机号"},
        {"invalid_email", "Enter a valid email address.", "请输入正确的邮箱地址"},
        {"code_too_soon", "Wait a minute before asking for another code.", "请 1 分钟后再获取验证码"},
        {"code_daily_limit", "Too many codes today. Try again tomorrow.", "今日获取验证码次数已达上限，请明天再试"},
        {"sms_limited", "Too many codes sent to this number. Try again later.", "该号码获取验证码过于频繁，请稍后再试"},
        {"code_ip_limit", "Too many codes have been requested from this network. Try again in an hour.",
         "当前网络获取验证码过于频繁，请 1 小时后再试"},
        {"sms_paused", "Sign-in codes are paused for now. Try again later.", "验证码暂时无法发送，请稍后再试"},
        {"email_paused", "Sign-in codes are paused for now. Try again later.", "验证码暂时无法发送，请稍后再试"},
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
        {"audio_missing", "The recording was empty. Try again.", "录音为空，请重试"},
        {"audio_empty", "The recording was empty. Try again.", "录音为空，请重试"},
        {"audio_unreadable", "The recording could not be read. Try again.", "无法读取这段录音，请重试"},
        {"audio_too_large", "That recording is too long. Keep it under five minutes.", "录音过长，请控制在 5 分钟以内"},
        {"speech_busy", "The speech service is busy. Try again in a moment.", "语音服务繁忙，请稍后再试"},
        {"speech_unavailable", "Quorvane's service is having trouble. Try again in a moment.", "服务暂时不可用，请稍后再试"},
        {"upstream_unavailable", "Quorvane's service is having trouble. Try again in a moment.", "服务暂时不可用，请稍后再试"},
    };
    for (const auto& row : rows) {
        // The status 999 is there to expose a missing code: the fallback sentence would carry
        // "(999)" and match no row.
        auto error = AppError::service(row.code, 999);
        // The same object is rendered in both languages, so a sentence fixed when the error was
        // made would fail one of the two checks.
        EXPECT_EQ(in(Language::English, error), row.en) << row.code;
        EXPECT_EQ(in(Language::Chinese, error), row.zh) << row.code;
    }
}

TEST(ErrorText, unknown_codes_fall_back_to_the_status)
{
    LanguageGuard guard;
    // A code is matched exactly: upper case or a trailing space makes "quota_exhausted" unknown,
    // and the text then carries the status instead of the quota sentence. 65535, the largest value
    // the status type holds, must print whole and without a sign.
    struct Row {
        const char* code;
        std::uint16_t status;
        const char* en;
        const char* zh;
    } rows[] = {
        {"QUOTA_EXHAUSTED", 402, "Quorvane's service answered with an error (402). Try again in a moment.", "服务出错（402），请稍后再试"},
        {"quota_exhausted ", 402, "Quorvane's service answered with an error (402). Try again in a moment.", "服务出错（402），请稍后再试"},
        {"", 0, "Quorvane's service answered with an error (0). Try again in a moment.", "服务出错（0），请稍后再试"},
        {"teapot", 65535, "Quorvane's service answered with an error (65535). Try again in a moment.", "服务出错（65535），请稍后再试"},
    };
    for (const auto& row : rows) {
        auto error = AppError::service(row.code, row.status);
        EXPECT_EQ(in(Language::English, error), row.en) << row.code;
        EXPECT_EQ(in(Language::Chinese, error), row.zh) << row.code;
    }
}

TEST(ErrorText, every_variant_frames_its_payload_by_the_language_at_display_time)
{
    LanguageGuard guard;
    // Message, provider, output and shell texts are shown bare; the database, migration, network,
    // JSON and audio kinds get a prefix in the language of the moment. The payload itself is never
    // translated, so a Chinese noun stays Chinese in an English sentence. For not_found the frame
    // changes sides: English puts its words after the payload, Chinese before it.
    struct Row {
        AppError error;
        const char* en;
        const char* zh;
    } rows[] = {
        {AppError::message("ready text"), "ready text", "ready text"},
        {AppError::provider("provider says no"), "provider says no", "provider says no"},
        {AppError::output("could not paste"), "could not paste", "could not paste"},
        {AppError::db("disk I/O error"), "database error: disk I/O error", "数据库出错：disk I/O error"},
        // A cause known by its sentence: the database's own words are not shown.
        {AppError::db("db.locked", "(code: 5) database is locked"),
         "database error: Another program is using the database, so this could not be done. Try again once it has "
         "finished.",
         "数据库出错：其他程序正在使用数据库，这项操作没有完成。请等它结束后重试。"},
        {AppError::migrate("checksum"), "migration error: checksum", "数据库升级出错：checksum"},
        {AppError::http("timed out"), "network error: timed out", "网络出错：timed out"},
        {AppError::shell("unknown path"), "unknown path", "unknown path"},
        {AppError::json("EOF"), "could not read or write JSON: EOF", "无法读写 JSON：EOF"},
        {AppError::audio("not recording"), "microphone: not recording", "麦克风：not recording"},
        {AppError::not_found("that category"), "that category not found", "找不到that category"},
        {AppError::not_found("这个分类"), "这个分类 not found", "找不到这个分类"},
        {AppError::no_speech(), "The provider returned no text — try speaking a little longer.", "没有识别到文字，请多说几秒再试"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(in(Language::English, row.error), row.en);
        EXPECT_EQ(in(Language::Chinese, row.error), row.zh);
        // English a second time, after Chinese: a text kept from the first rendering, or a payload
        // changed by it, would show here or in the line before.
        EXPECT_EQ(in(Language::English, row.error), row.en) << "rendering must not change the error";
    }
}

TEST(ErrorText, ipc_value_is_the_text_as_a_json_string)
{
    LanguageGuard guard;
    qv::set_ui_language(Language::Chinese);
    EXPECT_EQ(qv::error_to_ipc(AppError::no_speech()).dump(), "\"没有识别到文字，请多说几秒再试\"");
    qv::set_ui_language(Language::English);
    // Compared as a value, not as dumped text: the inner quotes belong to the string and get their
    // backslashes only when it is written out.
    EXPECT_EQ(qv::error_to_ipc(AppError::message("say \"hi\"")), nlohmann::json("say \"hi\""));
}

TEST(ErrorDiagnostics, the_detail_keeps_the_librarys_words_after_the_prefix)
{
    LanguageGuard guard;
    // The first argument names the cause and picks the sentence users see; the second holds the
    // library's words, which error_message() leaves out and error_detail() puts after the same
    // prefix.
    AppError locked = AppError::db("db.locked", "(code: 5) database is locked");
    qv::set_ui_language(Language::Chinese);
    EXPECT_EQ(qv::error_detail(locked), "数据库出错：(code: 5) database is locked");
    qv::set_ui_language(Language::English);
    EXPECT_EQ(qv::error_detail(locked), "database error: (code: 5) database is locked");
    // With no library words to keep, the detail is simply the message.
    EXPECT_EQ(qv::error_detail(AppError::no_speech()), qv::error_message(AppError::no_speech()));
}

TEST(ErrorDiagnostics, debug_form_and_source)
{
    // The form follows the payload: named fields for a service error, the bare name for a kind
    // without payload, and a quoted string in brackets for a text.
    EXPECT_EQ(qv::debug_error(AppError::service("quota_exhausted", 402)), "Service { code: \"quota_exhausted\", status: 402 }");
    EXPECT_EQ(qv::debug_error(AppError::no_speech()), "NoSpeech");
    // Quotes and line breaks in the payload are escaped, so the debug form stays on one line: the
    // payload a "b" with a newline comes out as \"b\" and \n.
    EXPECT_EQ(qv::debug_error(AppError::audio("a \"b\"\n")), "Audio(\"a \\\"b\\\"\\n\")");
    EXPECT_EQ(qv::debug_error(AppError::shell("unknown path")), "Shell(\"unknown path\")");
    // A wrapped cause brings a text and a debug form of its own. The debug form goes in as it is,
    // without quotes or escapes, and the text "locked" does not appear.
    EXPECT_EQ(qv::debug_error(AppError::wrap(AppError::Kind::Db, {"locked", "Database(SqliteError { code: 5 })"})),
              "Db(Database(SqliteError { code: 5 }))");

    // A network error has an underlying cause to point to; a ready message and a service code have
    // none and give null, so a caller must check before reading `text`. The text is read within
    // the same expression because the temporary error ends with it.
    EXPECT_EQ(qv::error_source(AppError::http("refused"))->text, "refused");
    EXPECT_EQ(qv::error_source(AppError::message("m")), nullptr);
    EXPECT_EQ(qv::error_source(AppError::service("x", 1)), nullptr);
}
