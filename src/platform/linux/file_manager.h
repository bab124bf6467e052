// Shows a file selected in the desktop's file manager through org.freedesktop.FileManager1.ShowItems
// on the session bus.
#pragma once

#include "platform/file_manager.h"

namespace qv::platform {

class DBusFileManager : public FileManager {
public:
    Result<void> reveal(const std::filesystem::path& path) override;
};

}  // namespace qv::platform
