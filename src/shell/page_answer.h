// Questions the shell asks a window's page (is its content in, has it drawn, has it blanked itself),
// answered without a JavaScript engine in this process. Used by the first show and the overlay.
//
// Why: WebKitGTK hands a script's value back as a JSCValue, and for that it builds a JavaScript
// context of its own in the program (about 0.8 MiB of the program at rest, kept until some 10 s after
// its last use: shell_memory_bench shows it, and a bare program asking one question holds as much more).
// A script's exception comes back as text alone. So the question's script ends by throwing its answer,
// and the answer is read from the error's message.
//
// When it can go: once WebKitGTK returns a script's value without a JavaScript context in the UI process
// (2.50.6 still builds one for every value, `undefined` included). To check a new version, run
// shell_memory_bench with the scripts returning their answers: the program's anonymous memory must not grow.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace qv::shell {

enum class PageAnswer { Yes, No, Failed };

// The answer, and when it failed, what the engine said (the document went away, the script threw).
using OnPageAnswer = std::function<void(PageAnswer, const std::string& failure)>;

// `expression` is evaluated in the page's main frame; truthy is Yes.
void ask_page(WebKitWebView* view, const char* expression, OnPageAnswer done);

// `body` is the body of an async function (it may await and `return`), called with `arguments` (a
// floating GVariant dictionary, or nullptr) as its parameters; a truthy return is Yes.
void ask_page_async(WebKitWebView* view, const char* body, GVariant* arguments, OnPageAnswer done);

// The answer carried by a failed script's message: the script's own marker at its end, else Failed.
PageAnswer page_answer_of(const char* message);

}  // namespace qv::shell
