#include "ai/credentials.h"

#include "language.h"

namespace qv {

AppError credential_store_error(const std::string& detail)
{
    return AppError::message(tr("Could not use the system keyring: ", "无法使用系统密钥环：") + detail);
}

}  // namespace qv
