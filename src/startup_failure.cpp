/*
 * Turns a failed start into a title, a sentence and a detail line for the user. sqlite_code_of
 * takes the result code out of the error's text, and probe_folder_write tries a real write in the
 * folder. Both results go into a StartupFacts, from which classify_startup_failure picks one
 * problem for startup_failure_text to put into words. The functions share no state; the caller
 * carries the values from one to the next.
 */
#include "startup_failure.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string>

#include "language.h"
#include "platform/linux/fd.h"

namespace qv {

namespace fs = std::filesystem;

// The first match wins, so the order of the tests ranks the causes. An empty optional equals none
// of the codes, so an unknown fact matches nothing, and with both empty the answer is Other.
StartupProblem classify_startup_failure(const StartupFacts& facts)
{
    // A damaged file stays damaged whatever the folder allows: that comes first.
    if (facts.sqlite_code == SQLITE_CORRUPT || facts.sqlite_code == SQLITE_NOTADB) return StartupProblem::DamagedDatabase;
    if (facts.sqlite_code == SQLITE_FULL || facts.folder_errno == ENOSPC || facts.folder_errno == EDQUOT)
        return StartupProblem::DiskFull;
    if (facts.folder_errno == EACCES || facts.folder_errno == EPERM || facts.folder_errno == EROFS)
        return StartupProblem::FolderNotWritable;
    // Matters when the probe found no fault: the folder may accept new files while the database
    // file itself is read-only.
    if (facts.sqlite_code == SQLITE_READONLY || facts.sqlite_code == SQLITE_CANTOPEN || facts.sqlite_code == SQLITE_PERM)
        return StartupProblem::FolderNotWritable;
    return StartupProblem::Other;
}

std::optional<int> sqlite_code_of(const AppError& error)
{
    const WrappedError* wrapped = error_source(error);
    if (!wrapped || (error.kind() != AppError::Kind::Db && error.kind() != AppError::Kind::Migrate)) return std::nullopt;
    static const std::regex code(R"(\(code: (\d+)\))");
    std::smatch match;
    if (!std::regex_search(wrapped->text, match, code)) return std::nullopt;
    // The low byte is SQLite's primary code, the bits above it the extended detail: 267 & 0xff
    // gives 11, SQLITE_CORRUPT, which classify_startup_failure can compare directly.
    return std::atoi(match[1].str().c_str()) & 0xff;
}

int probe_folder_write(const fs::path& folder)
{
    std::error_code ec;
    fs::path at = folder;
    // Climbs to the nearest existing folder, since the wanted one may not have been created yet.
    // The root is its own parent, so the break there ends the loop.
    while (!at.empty() && !fs::is_directory(at, ec)) {
        if (at == at.parent_path()) break;
        at = at.parent_path();
    }
    std::string name = (at / ".quorvane-write-probe-XXXXXX").string();
    // mkstemp replaces the X's inside `name` and creates the file exclusively, so no existing file
    // is opened; the unlink below needs the filled-in name.
    platform::Fd file {mkstemp(name.data())};
    if (!file.valid()) return errno;
    int failed = 0;
    const std::string block(4096, '\0');
    if (::write(file.get(), block.data(), block.size()) != static_cast<ssize_t>(block.size()))
        failed = errno ? errno : ENOSPC;
    else if (::fsync(file.get()) != 0)
        failed = errno;
    // Some file systems report a write error only at close. An earlier failure is kept, and the
    // file is unlinked in either case.
    if (int closed = file.close(); closed != 0 && !failed) failed = closed;
    ::unlink(name.c_str());
    return failed;
}

StartupFailureText startup_failure_text(StartupProblem problem, const fs::path& database_file, const AppError& error)
{
    StartupFailureText text;
    text.title = tr("Quorvane could not start", "言舟无法启动");
    auto file = database_file.string();
    auto folder = database_file.parent_path().string();
    switch (problem) {
    case StartupProblem::DamagedDatabase:
        text.sentence = tr(
            fmt::format("Quorvane's database is damaged and cannot be opened: {}. The file was left untouched. Move it "
                        "elsewhere or restore a backup, then start Quorvane again; without it Quorvane begins with an "
                        "empty history.",
                        file),
            fmt::format("言舟的数据库已损坏，无法打开：{}。该文件未被改动。请将它移到别处或恢复备份，然后重新启动言舟；"
                        "没有它时，言舟会以空白的历史记录开始。",
                        file));
        break;
    case StartupProblem::DiskFull:
        text.sentence = tr(fmt::format("The disk that holds Quorvane's data ({}) is full. Free some space, then start "
                                       "Quorvane again.",
                                       folder),
                           fmt::format("存放言舟数据的磁盘（{}）已满。请释放一些空间，然后重新启动言舟。", folder));
        break;
    case StartupProblem::FolderNotWritable:
        text.sentence = tr(fmt::format("Quorvane cannot write to its data folder: {}. Make sure that you may write to "
                                       "this folder and the files in it, then start Quorvane again.",
                                       folder),
                           fmt::format("言舟无法写入它的数据文件夹：{}。请确认你可以写入该文件夹及其中的文件，然后重新启动言舟。",
                                       folder));
        break;
    case StartupProblem::Other:
        text.sentence = tr("Quorvane could not finish starting.", "言舟未能完成启动。");
        break;
    }
    text.detail = tr("Details: ", "详细信息：") + error_detail(error);
    return text;
}

}  // namespace qv
