#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qv {

namespace fs = std::filesystem;

EnvReader process_env()
{
    return [](const char* name) { return std::getenv(name); };
}

Result<fs::path> home_dir(const EnvReader& getenv)
{
    if (const char* home = getenv("HOME"); home && *home) return fs::path(home);
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
        && *found->pw_dir)
        return fs::path(found->pw_dir);
    return AppError::shell("unknown path");
}

Result<fs::path> home_dir()
{
    return home_dir(process_env());
}

namespace {
// An XDG base folder: the variable when it holds an absolute path, else the default under home.
Result<fs::path> xdg_dir(const char* variable, const char* fallback, const EnvReader& getenv)
{
    if (const char* value = getenv(variable); value && *value == '/') return fs::path(value);
    auto home = home_dir(getenv);
    if (!home) return std::move(home).error();
    return *home / fallback;
}
}  // namespace

Result<fs::path> data_dir(const std::string& identifier, const EnvReader& getenv)
{
    auto base = QV_TRY(xdg_dir("XDG_DATA_HOME", ".local/share", getenv));
    return base / identifier;
}

Result<fs::path> log_dir(const std::string& identifier, const EnvReader& getenv)
{
    auto base = QV_TRY(xdg_dir("XDG_STATE_HOME", ".local/state", getenv));
    return base / identifier;
}

}  // namespace qv
