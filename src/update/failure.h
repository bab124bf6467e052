// Why an update could not be fetched or installed: the updater (update/updater.h, update/bundle.h)
// reports each failure with its kind and a lower-case English detail; the update cycle (update/mod.h)
// logs the detail and shows the user the kind's own sentence.
#pragma once

#include <cstdint>
#include <string>

#include "result.h"

namespace qv {

enum class UpdateFailure : std::uint8_t {
    Setup,          // the updater cannot be built (no https address, not a minisign key)
    Network,        // no answer, a TLS or transfer failure, an error status
    Manifest,       // the manifest cannot be read
    TooSlow,        // the download fell below the lowest speed or ran out of time
    TooLarge,       // the bundle is larger than an update may be
    Signature,      // the bundle's signature does not verify with the update key
    VersionNotSigned,  // the signature does not name the version the manifest offers
    NotNewer,       // the signed version is not newer than the running one
    DiskFull,       // the disk (or the user's quota) cannot hold the download or the unpacked files
    FolderNotWritable,  // the installed folder or the folder around it cannot be written
    NotInstalled,   // the program does not run from a folder of its own
    DamagedBundle,  // the bundle is no tar.gz, holds unsafe entries or lacks the program
    InstallFailed,  // any other failure while unpacking or swapping the folders
};

struct UpdateError {
    UpdateFailure failure;
    std::string detail;  // for the log: lower-case English, the libraries' own texts included
};

template <class T>
using UpdateResult = Result<T, UpdateError>;

// The failure that an errno of a file operation means: a full disk, a folder that may not be written,
// or any other failure of the install.
UpdateFailure failure_of_errno(int error);

}  // namespace qv
