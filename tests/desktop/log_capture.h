// Sends the process's log to a file of a temporary folder for the test to read.
#pragma once

#include "log.h"
#include "support/temp_dir.h"

namespace qv::test {

class LogCapture {
public:
    LogCapture()
    {
        auto config = log::app_config(m_dir.path());
        config.to_stdout = false;
        (void)log::Logger::global().configure(std::move(config));
    }
    std::string text()
    {
        log::Logger::global().flush();
        return read_file(m_dir / "Quorvane.log");
    }
    bool contains(const std::string& needle) { return text().find(needle) != std::string::npos; }

private:
    TempDir m_dir;
};

}  // namespace qv::test
