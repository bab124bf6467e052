// AppError: the one error type of the back end, and its bilingual display text.
// The text is chosen when the error is displayed, in the interface language of that moment.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv {

// A library error carried by the Db, Migrate, Http, Shell and Json variants: its own text and its
// diagnostic form.
struct WrappedError {
    std::string text;
    std::string debug;  // empty: the quoted text
    // What went wrong, as the key of its sentence (error_texts.h) with its one detail (the address);
    // empty: the text is all there is to show.
    std::string cause;
    std::string cause_detail;

    static WrappedError from_text(std::string text) { return {std::move(text), {}, {}, {}}; }
};

class AppError {
public:
    enum class Kind : std::uint8_t {
        Message,
        Service,
        Db,
        Migrate,
        Http,
        Shell,
        Json,
        Audio,
        Provider,
        NotFound,
        NoSpeech,
        Output,
    };

    static AppError message(std::string text) { return {Kind::Message, std::move(text)}; }
    static AppError service(std::string code, std::uint16_t status)
    {
        AppError e {Kind::Service, std::move(code)};
        e.m_status = status;
        return e;
    }
    static AppError db(std::string text) { return wrap(Kind::Db, WrappedError::from_text(std::move(text))); }
    // A failed request whose cause has its own sentence; `text` is the library's, for the log.
    static AppError http(std::string cause, std::string detail, std::string text)
    {
        WrappedError wrapped = WrappedError::from_text(std::move(text));
        wrapped.cause = std::move(cause);
        wrapped.cause_detail = std::move(detail);
        return wrap(Kind::Http, std::move(wrapped));
    }
    static AppError migrate(std::string text) { return wrap(Kind::Migrate, WrappedError::from_text(std::move(text))); }
    static AppError http(std::string text) { return wrap(Kind::Http, WrappedError::from_text(std::move(text))); }
    static AppError shell(std::string text) { return wrap(Kind::Shell, WrappedError::from_text(std::move(text))); }
    static AppError json(std::string text) { return wrap(Kind::Json, WrappedError::from_text(std::move(text))); }
    static AppError wrap(Kind kind, WrappedError wrapped)
    {
        AppError e {kind, {}};
        e.m_wrapped = std::move(wrapped);
        return e;
    }
    static AppError audio(std::string text) { return {Kind::Audio, std::move(text)}; }
    static AppError provider(std::string text) { return {Kind::Provider, std::move(text)}; }
    static AppError not_found(std::string noun) { return {Kind::NotFound, std::move(noun)}; }
    static AppError no_speech() { return {Kind::NoSpeech, {}}; }
    static AppError output(std::string text) { return {Kind::Output, std::move(text)}; }

    Kind kind() const { return m_kind; }
    // The text payload (Message, Audio, Provider, NotFound, Output) or the service code (Service).
    const std::string& payload() const { return m_payload; }
    const std::string& code() const { return m_payload; }
    std::uint16_t status() const { return m_status; }
    const WrappedError* wrapped() const { return is_wrapping() ? &m_wrapped : nullptr; }
    bool is_wrapping() const;

private:
    AppError(Kind kind, std::string payload) : m_kind(kind), m_payload(std::move(payload)) {}

    Kind m_kind;
    std::string m_payload;
    std::uint16_t m_status {0};
    WrappedError m_wrapped;
};

// The display text in the current interface language.
std::string error_message(const AppError& error);
// The message of a service error code (the fallback names the HTTP status).
std::string service_message(const std::string& code, std::uint16_t status);
// Both forms of every text of the service code table, then its fallback ("{}" = the status).
struct BilingualText {
    std::string_view en;
    std::string_view zh;
};
std::vector<BilingualText> service_texts_both_languages();
// What a failed IPC command answers: the display text as a JSON string.
nlohmann::json error_to_ipc(AppError&& error);
// The wrapped library error of Db, Migrate, Http, Shell and Json; nullptr for the others.
const WrappedError* error_source(const AppError& error);
// A diagnostic form, e.g. Service { code: "quota_exhausted", status: 402 }.
std::string debug_error(const AppError& error);

}  // namespace qv
