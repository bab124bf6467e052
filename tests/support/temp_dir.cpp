/*
 * Makes a uniquely named folder that lives as long as its object, and reads and writes whole files
 * in binary mode so that bytes stay unchanged.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qv::test {

TempDir::TempDir()
{
    const char* base = std::getenv("QV_TEST_ROOT");
    // An empty QV_TEST_ROOT counts as unset. mkdtemp writes the real name over the X's in this
    // string.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qv-case.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace qv::test
