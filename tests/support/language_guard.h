// Puts the interface language back after a test changes it.
#pragma once

#include "language.h"

namespace qv::test {

// Restores the interface language when the test ends.
struct LanguageGuard {
    Language saved = ui_language();
    ~LanguageGuard() { set_ui_language(saved); }
};

}  // namespace qv::test
