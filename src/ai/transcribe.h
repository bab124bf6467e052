// The speech-to-text request: a recording sent to a provider as the common "/audio/transcriptions"
// multipart form, and every answer turned into a Transcription or a bilingual AppError. Also reads the
// maker's service error body for the account calls. Called by the dictation run, re-transcription and
// the connection check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/presets.h"
#include "app.h"
#include "http.h"
#include "result.h"

namespace qv::ai {

// The part of a provider record that a request reads.
struct SpeechEndpoint {
    std::string preset;
    std::string base_url;
    std::string api_key;
    std::string model;
    // The record's key could not be read (no keyring): a provider that refuses the request for want
    // of a key is reported as the missing keyring, not as a wrong key.
    bool key_unavailable = false;
    // The record has a key that the keyring cannot give now: the request is not sent at all.
    bool key_unreadable = false;

    // What no text shown, stored or logged may quote: the key and the address's password.
    std::vector<std::string> secrets() const;
};

// Upload-ready audio as the request sends it: read while it goes, never copied into the request.
struct SpeechUpload {
    // Bytes that outlive the request.
    SpeechUpload(bool ogg_opus, const std::string& bytes) : ogg_opus(ogg_opus), body(BodySource::borrowing(bytes)) {}
    SpeechUpload(bool ogg_opus, BodySource body) : ogg_opus(ogg_opus), body(std::move(body)) {}

    bool ogg_opus {false};  // Ogg Opus, else WAV
    BodySource body;
};

// The result of one successful request: both texts trimmed; the transcript never empty.
struct Transcription {
    std::string transcript;
    std::string text;
};

// What the built-in service does with the words besides writing them down (the settings of the same
// names); other providers are sent neither.
enum class Polish { Off, On };
enum class Layout { Off, On };

// The address of the request: the base URL without trailing slashes, then "/audio/transcriptions".
std::string transcription_url(std::string_view base_url);
// The request as it is sent: form parts, address and Authorization.
HttpRequest transcription_request(const SpeechUpload& audio, const SpeechEndpoint& endpoint, Polish polish,
                                  Layout layout);

Result<Transcription> transcribe(const SpeechUpload& audio, const SpeechEndpoint& endpoint, Polish polish, Layout layout,
                                 const HttpClient& http);

// A provider's answer as a JSON value, or the error its status and body make. Every text taken from
// the answer is cleaned of control codes and has `secrets` masked.
Result<Json> read_provider_response(const HttpResponse& response, std::string_view preset,
                                    const std::vector<std::string>& secrets = {});

// The maker's service error answer: always AppError::Service {code (empty when the body is not the
// error body), status}; the code and message (`secrets` masked) are logged as a warning.
AppError decode_service_error(std::uint16_t status, std::string_view body,
                              const std::vector<std::string>& secrets = {});

// The provider message for a non-2xx answer of a user provider (status and detail).
std::string provider_status_message(std::uint16_t status, std::string_view detail);
// The same for an answer whose body was a web page rather than a message: no detail.
std::string provider_page_message(std::uint16_t status);
// The detail of a user provider's error body (the first of the known fields whole, else the trimmed
// body cut to 300 characters, else "no details returned"), cleaned of control codes and with `secrets`
// masked, before any cut, so that no cut leaves the start of a secret.
std::string provider_error_detail(std::string_view body, const std::vector<std::string>& secrets = {});

}  // namespace qv::ai
