// Process start-up: the logger, the configuration, the GTK main loop and the setup sequence.
#pragma once

#include "config.h"
#include "result.h"

namespace qv {

namespace shell {
class ShellApp;
}

// The process entry: returns the main loop's exit code, or ends the process if start-up fails.
// The one command-line flag is WebKitWebDriver's --automation (see ShellOptions::automation).
int run(int argc, char** argv);

// The setup sequence, run once on the main thread when the loop is ready.
Result<void> setup(shell::ShellApp& app);

// Ends the main loop; run() then returns `exit_code`.
void quit_app(int exit_code);

}  // namespace qv
