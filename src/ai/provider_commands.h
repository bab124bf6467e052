// The provider commands of the service settings: the preset table, the provider records (list,
// create, update, delete) and the connection check that sends a synthetic tone to a provider.
#pragma once

#include "ai/mod.h"
#include "commands.h"

namespace qv {

Result<Reply> provider_presets(App& app, const CommandRequest& request);
Result<Reply> list_providers(App& app, const CommandRequest& request);
Result<Reply> create_provider(App& app, const CommandRequest& request);
Result<Reply> update_provider(App& app, const CommandRequest& request);
Result<Reply> delete_provider(App& app, const CommandRequest& request);
Result<Reply> check_provider(App& app, const CommandRequest& request);

// The page's `input` argument, refused with the dispatcher's wording when it is not a ProviderInput.
Result<ai::ProviderInput> provider_input_argument(const CommandRequest& request);

}  // namespace qv
