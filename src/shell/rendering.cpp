#include "shell/rendering.h"

#include <cstdlib>
#include <system_error>

namespace qv::shell {

bool software_rendering(const std::filesystem::path& dri_dir, const std::optional<std::string>& libgl_always_software)
{
    if (libgl_always_software && !libgl_always_software->empty() && *libgl_always_software != "0") return true;
    std::error_code error;
    for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("renderD")) return false;
    return true;
}

bool software_rendering()
{
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    return software_rendering("/dev/dri", forced ? std::optional<std::string>(forced) : std::nullopt);
}

}  // namespace qv::shell
