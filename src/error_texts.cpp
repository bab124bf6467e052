/*
 * Makes the sentences of the app's own errors from a key and its details, and reads stored
 * sentences back so that they can be shown in another language. Both directions use the one table
 * `entries`: making looks a row up by key and fills its pattern, while restating matches the
 * stored text against the patterns in table order and fills the same row's pattern in the wanted
 * language. The service texts of error.cpp are tried before this table. A text that matches
 * nothing is returned as it was stored, apart from the masking and the cut to length that are done
 * first.
 */
#include "error_texts.h"

#include <fmt/args.h>
#include <fmt/format.h>

#include <optional>
#include <vector>

#include "error.h"
#include "language.h"
#include "outside_text.h"

namespace qv {

namespace {

// In characters: a sentence with a provider's words, which are cut to 300 characters, stays well below.
constexpr std::size_t longest_stored_error = 1000;

// The prefix an error kind puts before its sentence (error.cpp renders the same prefixes).
enum class Prefix { None, Network, Microphone, Database, Migration, Json };

// The same prefix in both languages; both are empty for a sentence that stands alone.
struct Prefixes {
    std::string_view en;
    std::string_view zh;
};

// The matching compares these byte for byte, with the trailing space in English and the full-width
// colon in Chinese. If one differed from what error.cpp writes, the stored texts with that prefix
// would no longer be recognised.
Prefixes prefix_texts(Prefix prefix)
{
    switch (prefix) {
    case Prefix::None: return {"", ""};
    case Prefix::Network: return {"network error: ", "网络出错："};
    case Prefix::Microphone: return {"microphone: ", "麦克风："};
    case Prefix::Database: return {"database error: ", "数据库出错："};
    case Prefix::Migration: return {"migration error: ", "数据库升级出错："};
    case Prefix::Json: return {"could not read or write JSON: ", "无法读写 JSON："};
    }
    return {"", ""};
}

// Details are filled in by position, so both patterns need the same number of "{}" in the same
// meaning and order: in "provider.key_rejected" the status comes first and the provider's message
// second in either language. A key may appear twice only when the additional row is marked
// `earlier`, as "mic.none" does.
struct Entry {
    std::string_view key;
    Prefix prefix;
    std::string_view en;
    std::string_view zh;
    // A form that earlier builds stored: recognised, never made.
    bool earlier {false};
};

// Most specific first: the texts are tried in this order when a stored text is recognised.
constexpr Entry entries[] = {
    {"no_speech", Prefix::None, "The provider returned no text — try speaking a little longer.",
     "没有识别到文字，请多说几秒再试"},
    // A take made at start-up from the recording of a run that ended before its text was stored.
    {"take.interrupted", Prefix::None,
     "This dictation was interrupted before its text was saved. Transcribe it again to get the text.",
     "这次语音输入在文字保存前中断了。重新转写即可取回文字。"},

    // The paste and the clipboard: the detail is the input or clipboard layer's own.
    {"clipboard.unreachable", Prefix::None, "could not reach the clipboard: {}", "无法访问剪贴板：{}"},
    {"clipboard.not_copied", Prefix::None, "could not copy to the clipboard: {}", "无法复制到剪贴板：{}"},
    {"paste.no_keystrokes", Prefix::None,
     "Quorvane cannot simulate keystrokes: {}. Pasting needs an X11 session (or XWayland) whose X server offers the "
     "XTest extension; until then the text stays on the clipboard.",
     "言舟无法模拟按键（{}）。粘贴需要 X11 会话（或 XWayland），且 X 服务器支持 XTest 扩展；在此之前，文字会留在剪贴板里"},
    {"paste.modifier_down", Prefix::None, "could not press the modifier key: {}", "无法按下修饰键：{}"},
    {"paste.keystroke", Prefix::None, "could not send the keystroke: {}", "无法发送按键：{}"},
    {"paste.modifier_up", Prefix::None, "could not release the modifier key: {}", "无法松开修饰键：{}"},
    {"paste.main_thread", Prefix::None, "could not reach the main thread: {}", "无法联系主线程：{}"},
    {"paste.no_answer", Prefix::None, "the main thread did not answer in time", "主线程没有及时响应"},
    {"paste.failed", Prefix::None, "could not paste: {}", "无法粘贴：{}"},

    {"http.connect", Prefix::Network,
     "Could not connect to {}. Check that the service is running and that the address is right.",
     "无法连接到 {}，请确认服务正在运行、地址填写无误。"},
    {"http.timeout", Prefix::Network, "{} did not answer in time. Check your network and try again.",
     "{} 没有及时回应，请检查网络后重试。"},
    {"http.resolve", Prefix::Network, "The address {} could not be found. Check the base URL and your network.",
     "找不到地址 {}，请检查接口地址和网络。"},
    {"http.certificate", Prefix::Network,
     "The secure connection to {} was refused: its certificate could not be verified.",
     "{} 的证书未通过验证，已拒绝这个安全连接。"},
    {"http.broken", Prefix::Network, "The connection to {} broke off before the answer was complete. Try again.",
     "与 {} 的连接在回复完成前中断了，请重试。"},
    {"http.failed", Prefix::Network, "The request to {} could not be completed. Try again.",
     "发往 {} 的请求没有完成，请重试。"},
    {"http.cancelled", Prefix::Network, "The request was cancelled.", "请求已取消。"},
    {"http.bad_key", Prefix::Network,
     "The key holds characters that cannot be sent. Enter it again in Settings.",
     "密钥中有无法发送的字符，请在设置中重新填写。"},
    {"http.too_large", Prefix::Network, "the answer is larger than {} and was not read", "回复超过 {}，没有读取"},

    {"mic.none", Prefix::Microphone,
     "No microphone was found. Connect one, or check that the sound server (PulseAudio or PipeWire) is running.",
     "没有找到麦克风。请连接麦克风，或确认声音服务（PulseAudio 或 PipeWire）正在运行。"},
    {"mic.none", Prefix::Microphone, "no microphone is available", "找不到可用的麦克风", true},

    {"provider.key_rejected", Prefix::None, "The API key was rejected ({}): {}", "API 密钥被拒绝（{}）：{}"},
    {"provider.not_found", Prefix::None, "The endpoint was not found ({}). Check the base URL: {}",
     "找不到这个接口（{}），请检查接口地址：{}"},
    {"provider.rate_limited", Prefix::None, "Rate limited by the provider ({}): {}",
     "请求过于频繁，已被服务限流（{}）：{}"},
    {"provider.refused", Prefix::None, "The provider rejected the request ({}): {}", "服务拒绝了这次请求（{}）：{}"},
    {"provider.trouble", Prefix::None, "The provider is having trouble ({}): {}", "服务暂时出了问题（{}）：{}"},
    // The same answers when the body was a web page (a proxy's or a load balancer's), not a message.
    {"provider.key_rejected.page", Prefix::None, "The API key was rejected ({}).", "API 密钥被拒绝（{}）。"},
    {"provider.not_found.page", Prefix::None, "The endpoint was not found ({}). Check the base URL.",
     "找不到这个接口（{}），请检查接口地址。"},
    {"provider.rate_limited.page", Prefix::None, "Rate limited by the provider ({}). Try again in a moment.",
     "请求过于频繁，已被服务限流（{}），请稍后再试。"},
    {"provider.refused.page", Prefix::None, "The provider rejected the request ({}).", "服务拒绝了这次请求（{}）。"},
    {"provider.trouble.page", Prefix::None, "The provider is having trouble ({}). Try again in a moment.",
     "服务暂时出了问题（{}），请稍后再试。"},
    {"provider.not_json", Prefix::None, "The provider returned something that is not JSON: {}", "服务返回的不是 JSON：{}"},
    {"provider.too_deep", Prefix::None, "The provider's answer is nested too deeply to be read.",
     "服务返回的内容嵌套过深，无法读取。"},
    {"provider.no_text", Prefix::None, "The provider's response had no `text` field.", "服务返回的内容里没有 `text` 字段。"},
    {"provider.text_not_text", Prefix::None, "The `text` field of the provider's response is not text.",
     "服务返回的 `text` 字段不是文字。"},
    {"provider.none_set_up", Prefix::None, "No speech-to-text service is set up. Choose one in Settings.",
     "尚未设置语音识别服务，请在设置中选择"},

    {"db.locked", Prefix::Database,
     "Another program is using the database, so this could not be done. Try again once it has finished.",
     "其他程序正在使用数据库，这项操作没有完成。请等它结束后重试。"},
    {"db.busy", Prefix::Database, "The database is busy. Try again in a moment.", "数据库正忙，请稍后重试。"},
    {"db.full", Prefix::Database, "The disk is full, so the database could not be written. Free some space and try again.",
     "磁盘已满，无法写入数据库。请腾出空间后重试。"},
    {"db.read_only", Prefix::Database,
     "The database is read-only, so nothing could be changed. Check the permissions of Quorvane's data folder.",
     "数据库是只读的，无法做出更改。请检查言舟数据文件夹的权限。"},
    {"db.cannot_open", Prefix::Database,
     "The database file could not be opened. Check that Quorvane's data folder exists and can be written.",
     "无法打开数据库文件。请确认言舟的数据文件夹存在并且可以写入。"},
    {"db.io", Prefix::Database, "The database file could not be read or written: the disk or its file system failed.",
     "无法读写数据库文件：磁盘或文件系统出错。"},
    {"db.damaged", Prefix::Database, "The database file is damaged, so this could not be read or saved.",
     "数据库文件已损坏，无法读取或保存。"},
    {"db.unreadable", Prefix::Database, "The database holds data that this version of Quorvane cannot read.",
     "数据库中有这个版本的言舟无法读取的数据。"},
    {"db.closed", Prefix::Database, "The database is closed, as Quorvane is quitting.", "言舟正在退出，数据库已关闭。"},
    {"db.not_open", Prefix::Database, "The database is not open.", "数据库没有打开。"},
    {"db.failed", Prefix::Database, "The database could not do this. Try again; if it keeps failing, the log says why.",
     "数据库没能完成这项操作。请重试；如果一直失败，日志中记录了原因。"},

    // Last: only the prefix follows the language; what comes after it is shown as it was stored.
    {"network", Prefix::Network, "{}", "{}"},
    {"microphone", Prefix::Microphone, "{}", "{}"},
    {"database", Prefix::Database, "{}", "{}"},
    {"migration", Prefix::Migration, "{}", "{}"},
    {"json", Prefix::Json, "{}", "{}"},
};

// Skips the earlier forms, so "mic.none" always finds the current sentence even though two rows
// have that key. Gives nullptr for an unknown key, which the callers must test.
const Entry* find_entry(std::string_view key)
{
    for (const auto& entry : entries)
        if (entry.key == key && !entry.earlier) return &entry;
    return nullptr;
}

// The number of details is known only at run time, hence the dynamic argument store. Only the
// pattern is parsed: braces inside a detail, such as JSON quoted from a provider, come out as they
// are. Surplus details are ignored.
std::string fill(std::string_view pattern, const std::vector<std::string>& args)
{
    fmt::dynamic_format_arg_store<fmt::format_context> store;
    for (const auto& arg : args) store.push_back(arg);
    try {
        return fmt::vformat(pattern, store);
    } catch (const fmt::format_error&) {
        // Too few details for the pattern end up here: the sentence is shown with its "{}" still
        // in it, so that reporting an error does not itself throw.
        return std::string(pattern);
    }
}

// The prefix is added outside fill, so it is never parsed as a pattern.
std::string make(const Entry& entry, const std::vector<std::string>& args, bool zh)
{
    auto prefix = prefix_texts(entry.prefix);
    return std::string(zh ? prefix.zh : prefix.en) + fill(zh ? entry.zh : entry.en, args);
}

// The details of `text` when it has the form `pattern` ("{}" standing for a non-empty detail; each
// detail but the last ends at the first occurrence of the text that follows it).
std::optional<std::vector<std::string>> match(std::string_view text, std::string_view pattern)
{
    // The fixed parts around the placeholders: n placeholders give n + 1 pieces, some perhaps
    // empty. "The API key was rejected ({}): {}" is split into "The API key was rejected (", "): "
    // and an empty last piece.
    std::vector<std::string_view> pieces;
    for (std::size_t from = 0;;) {
        auto at = pattern.find("{}", from);
        pieces.push_back(pattern.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) break;
        from = at + 2;
    }
    // The first piece is anchored at the start. With the pattern above, "The API key was rejected
    // (401): bad key" leaves "401): bad key" for the loop.
    if (!text.starts_with(pieces.front())) return std::nullopt;
    text.remove_prefix(pieces.front().size());
    std::vector<std::string> args;
    // Each round takes one detail and the piece after it. In the example the first round finds "):
    // " at 3 and takes "401"; the second has the empty last piece, so at is 7 and the detail is
    // "bad key".
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        auto piece = pieces[i];
        std::size_t at = 0;
        // The last piece is anchored at the end of the text instead of searched for, so the last
        // detail may itself contain that piece, for instance a full stop inside an address.
        if (i + 1 == pieces.size()) {
            if (!text.ends_with(piece)) return std::nullopt;
            at = text.size() - piece.size();
        } else {
            at = text.find(piece);
            // An empty piece in the middle means two placeholders side by side. Nothing would tell
            // where one detail ends, so such a pattern never matches.
            if (piece.empty() || at == std::string_view::npos) return std::nullopt;
        }
        // Without this, a bare "network error: " would match the catch-all row with an empty
        // detail.
        if (at == 0) return std::nullopt;
        args.emplace_back(text.substr(0, at));
        text.remove_prefix(at + piece.size());
    }
    // Matters for a pattern without placeholders: the loop does not run, and the text must be
    // equal to the pattern, not just begin with it. After a round with the last piece nothing is
    // left over.
    if (!text.empty()) return std::nullopt;
    return args;
}

// The pattern as it looks in a stored text, prefix included. The prefixes hold no "{}", so the
// number of details stays that of the sentence.
std::string joined(Prefix prefix, std::string_view pattern, bool zh)
{
    auto texts = prefix_texts(prefix);
    return std::string(zh ? texts.zh : texts.en) + std::string(pattern);
}

}  // namespace

// The sentence without its kind's prefix: "http.cancelled" gives "The request was cancelled." in
// English, where error_text gives "network error: The request was cancelled."
std::string error_sentence(std::string_view key, std::initializer_list<std::string_view> args)
{
    const Entry* entry = find_entry(key);
    // An unknown key is returned as the text, so a mistyped key shows up in the message instead of
    // leaving it empty.
    if (!entry) return std::string(key);
    return fill(ui_is_chinese() ? entry->zh : entry->en, std::vector<std::string>(args.begin(), args.end()));
}

std::string error_text(std::string_view key, std::initializer_list<std::string_view> args)
{
    const Entry* entry = find_entry(key);
    if (!entry) return std::string(key);
    return make(*entry, std::vector<std::string>(args.begin(), args.end()), ui_is_chinese());
}

// Uses the interface language of the moment of the call, so a list of stored errors has to be
// restated again after the language changes.
std::string restate_error(std::string_view stored_text)
{
    return restate_error(stored_text, ui_language());
}

std::string restate_error(std::string_view stored_text, Language language)
{
    const bool in_chinese = language == Language::Chinese;
    // Rows of earlier builds may quote an address with its password, and a provider's message whole,
    // however long: masked over the whole text, then cut to what any sentence of this build can be.
    std::string masked = mask_secrets(stored_text);
    // size() counts bytes, which are never fewer than the characters, so no text above the limit
    // in characters gets past this test. The masking comes first because a cut could split a
    // secret and leave a part that is no longer recognised.
    if (masked.size() > longest_stored_error) masked = bounded_excerpt(masked, longest_stored_error);
    // A view into `masked`, which must not change from here on. The details are copied out of it
    // as strings by match.
    std::string_view stored = masked;
    // The service's texts are whole sentences with at most the status as their detail.
    for (const auto& text : service_texts_both_languages()) {
        // The text does not say which language it was stored in, so both are tried. A text already
        // in the wanted language goes the same way and comes out with the same words.
        for (bool zh : {false, true}) {
            auto args = match(stored, zh ? text.zh : text.en);
            if (args) return fill(in_chinese ? text.zh : text.en, *args);
        }
    }
    // The first match wins, so the order of the table counts: "network error: The request was
    // cancelled." also fits the catch-all "network" row, which would translate only the prefix and
    // leave the sentence in English.
    for (const auto& entry : entries) {
        for (bool zh : {false, true}) {
            auto args = match(stored, joined(entry.prefix, zh ? entry.zh : entry.en, zh));
            if (!args) continue;
            // A recognised earlier form is replaced by the current sentence of its key:
            // "microphone: no microphone is available" becomes the "No microphone was found."
            // text. Every earlier row therefore needs a current row with the same key, as the
            // result of find_entry is dereferenced without a test, and its details must suit that
            // row's pattern.
            return make(entry.earlier ? *find_entry(entry.key) : entry, *args, in_chinese);
        }
    }
    // Not recognised, for example a text whose wording has since changed: it stays in the language
    // it was stored in, but the masked and shortened copy is returned, not the stored text.
    return masked;
}

}  // namespace qv
