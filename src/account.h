// The twelve account commands: sign-in by code, linked identities, sign-out, account deletion, the
// account's status, the plan catalogue, quotes and orders. Each is one call to the maker's service
// (service.h); the service's documents pass through to the page unchanged.
#pragma once

#include "commands.h"

namespace qv {

Result<Reply> account_send_code(App& app, const CommandRequest& request);
Result<Reply> account_verify(App& app, const CommandRequest& request);
Result<Reply> account_link_code(App& app, const CommandRequest& request);
Result<Reply> account_link_verify(App& app, const CommandRequest& request);
Result<Reply> account_remove_identity(App& app, const CommandRequest& request);
Result<Reply> account_sign_out(App& app, const CommandRequest& request);
Result<Reply> account_delete(App& app, const CommandRequest& request);
Result<Reply> account_status(App& app, const CommandRequest& request);
Result<Reply> account_plans(App& app, const CommandRequest& request);
Result<Reply> account_quote(App& app, const CommandRequest& request);
Result<Reply> account_create_order(App& app, const CommandRequest& request);
Result<Reply> account_order(App& app, const CommandRequest& request);

}  // namespace qv
