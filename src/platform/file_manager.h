// platform::FileManager: shows a saved file selected in the desktop's file manager. Implemented over
// the org.freedesktop.FileManager1 D-Bus interface (platform/linux/file_manager.h).
#pragma once

#include <filesystem>

#include "result.h"

namespace qv::platform {

class FileManager {
public:
    virtual ~FileManager() = default;
    // `path` is canonical and absolute.
    virtual Result<void> reveal(const std::filesystem::path& path) = 0;
};

}  // namespace qv::platform
