// Where the application keeps its files on this desktop: the home folder and the XDG data, state
// (logs) and downloads folders.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "language.h"
#include "result.h"

namespace qv {

// HOME when set, else the account's home folder; failure: Shell("unknown path").
Result<std::filesystem::path> home_dir();
Result<std::filesystem::path> home_dir(const EnvReader& getenv);
// $XDG_DATA_HOME/<identifier>, default ~/.local/share/<identifier>.
Result<std::filesystem::path> data_dir(const std::string& identifier, const EnvReader& getenv);
// $XDG_STATE_HOME/<identifier>, default ~/.local/state/<identifier>.
Result<std::filesystem::path> log_dir(const std::string& identifier, const EnvReader& getenv);

EnvReader process_env();

}  // namespace qv
