// Until the shell's own command bodies are in this tree, the command table links against this weak
// stand-in; the shell's definition replaces it as soon as it is present.
#include "commands.h"

namespace qv {
__attribute__((weak)) void register_shell_commands(CommandTable&) {}
}  // namespace qv
