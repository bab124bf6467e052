/*
 * Puts a yes-or-no question to a page by making its script throw the answer, then reads that
 * answer from the error text. Both ask functions append the same throw statement and hand WebKit a
 * heap copy of the callback. The shared completion handler takes that copy back, sorts the message
 * into an answer and calls it.
 */
#include "shell/page_answer.h"

#include <memory>
#include <string_view>

#include "shell/callback_guard.h"
#include "shell/gobject_ref.h"

namespace qv::shell {

namespace {

// Ends every answer's message; what a script throws by itself does not.
constexpr std::string_view answer_marker = "quorvane-page-answer:";
constexpr std::string_view yes_word = "yes";
constexpr std::string_view no_word = "no";

// The parentheses keep an expression with a comma or its own ?: whole, so that its final value
// alone picks the word.
std::string throw_answer(std::string_view value)
{
    return "throw new Error((" + std::string(value) + ") ? \"" + std::string(answer_marker) + std::string(yes_word) +
           "\" : \"" + std::string(answer_marker) + std::string(no_word) + "\");";
}

// The script's value never comes back (so none is made of it here): only its error.
template <JSCValue* (*finish)(WebKitWebView*, GAsyncResult*, GError**)>
void on_answered(GObject* source, GAsyncResult* result, gpointer data)
{
    // Owns the callback allocated by the ask function, so it is freed on either return.
    std::unique_ptr<OnPageAnswer> done(static_cast<OnPageAnswer*>(data));
    GError* error = nullptr;
    (void)Ref<JSCValue>::adopt(finish(WEBKIT_WEB_VIEW(source), result, &error));
    if (!error) {
        (*done)(PageAnswer::Failed, "the question's script ended without its answer");
        return;
    }
    // Copied first, because freeing the error frees its message.
    std::string message = error->message ? error->message : "";
    g_error_free(error);
    auto answer = page_answer_of(message.c_str());
    (*done)(answer, answer == PageAnswer::Failed ? message : std::string());
}

}  // namespace

// Text before the marker is allowed: "Error: quorvane-page-answer:yes" is Yes. A null message
// reads as empty, hence Failed.
PageAnswer page_answer_of(const char* message)
{
    std::string_view text = message ? message : "";
    auto says = [&](std::string_view word) {
        // The length test comes first, since the unsigned subtraction below would wrap on a
        // shorter message.
        return text.size() >= answer_marker.size() + word.size() && text.ends_with(word) &&
               text.substr(text.size() - word.size() - answer_marker.size(), answer_marker.size()) == answer_marker;
    };
    if (says(yes_word)) return PageAnswer::Yes;
    if (says(no_word)) return PageAnswer::No;
    return PageAnswer::Failed;
}

void ask_page(WebKitWebView* view, const char* expression, OnPageAnswer done)
{
    auto script = throw_answer(expression);
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        shield<&on_answered<&webkit_web_view_evaluate_javascript_finish>>(),
                                        new OnPageAnswer(std::move(done)));
}

// The body runs in an inner function so that its `return` ends only that one and the throw still
// follows. A body that returns nothing yields undefined, hence No; one that throws skips the
// marker and is reported as Failed with its own message.
void ask_page_async(WebKitWebView* view, const char* body, GVariant* arguments, OnPageAnswer done)
{
    // The arguments are the outer function's parameters, which the inner one sees.
    auto script = "const answer = await (async () => {\n" + std::string(body) + "\n})();\n" + throw_answer("answer");
    webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, arguments, nullptr, nullptr, nullptr,
                                                   shield<&on_answered<&webkit_web_view_call_async_javascript_function_finish>>(),
                                                   new OnPageAnswer(std::move(done)));
}

}  // namespace qv::shell
