// The credential store on Linux: the Secret Service (libsecret), one password item per provider
// record in the default collection, found by the attribute "record" = the record's id. There is no
// fallback to a file: when the keyring cannot be reached, the operation fails and says why.
#pragma once

#include <memory>

#include "ai/credentials.h"

namespace qv::platform {

std::shared_ptr<CredentialStore> make_secret_store();

}  // namespace qv::platform
