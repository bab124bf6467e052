#pragma once

namespace qv::platform {

/// Hands the heap's free pages back to the system: what the start left behind (the page's files as they
/// were served, the first reads' buffers) is freed but stays counted against the process until then.
void release_free_heap();

}  // namespace qv::platform
