// The registration of the speech-service commands: the six provider commands and the twelve account
// commands.
#include "account.h"
#include "ai/provider_commands.h"
#include "commands.h"

namespace qv {

// Binds each command name to the function that runs it. The string and the function are spelt
// alike, but the compiler checks only the function: a misspelt string still builds and binds the
// body under the wrong name. A new account command therefore needs its own line here as well as
// its declaration in account.h, and a renamed one needs both spellings changed.
void register_speech_commands(CommandTable& table)
{
    table.set_body("provider_presets", provider_presets);
    table.set_body("list_providers", list_providers);
    table.set_body("create_provider", create_provider);
    table.set_body("update_provider", update_provider);
    table.set_body("delete_provider", delete_provider);
    table.set_body("check_provider", check_provider);
    table.set_body("account_send_code", account_send_code);
    table.set_body("account_verify", account_verify);
    table.set_body("account_link_code", account_link_code);
    table.set_body("account_link_verify", account_link_verify);
    table.set_body("account_remove_identity", account_remove_identity);
    table.set_body("account_sign_out", account_sign_out);
    table.set_body("account_delete", account_delete);
    table.set_body("account_status", account_status);
    table.set_body("account_plans", account_plans);
    table.set_body("account_quote", account_quote);
    table.set_body("account_create_order", account_create_order);
    table.set_body("account_order", account_order);
}

}  // namespace qv
