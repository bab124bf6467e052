// The sentences that failures of the network, the providers and the microphone are shown as, each
// with a stable key and its English and Chinese form, and the restatement of a stored error text
// (a failed take's) in the interface language of this moment. A take keeps its error as the text
// shown when it failed, which any build can show; this build recognises the sentences it and its
// predecessors made and shows them again in the current language.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qv {

// The sentence of `key` in the interface language, "{}" filled in order by `args`, without the
// prefix its error kind puts before it ("network error: ", "microphone: ").
std::string error_sentence(std::string_view key, std::initializer_list<std::string_view> args = {});

// The same with that prefix: the whole text of the error.
std::string error_text(std::string_view key, std::initializer_list<std::string_view> args = {});

// A stored error text in the interface language: a text this build or an earlier one made, in either
// language, is made again in the current one, with the same details; any other text is returned
// unchanged.
std::string restate_error(std::string_view stored);

}  // namespace qv
