#include "platform/linux/heap.h"

#include <malloc.h>

namespace qv::platform {

void release_free_heap()
{
    // Every arena's free pages, not only the top of the main one; later allocations take them back as
    // they need them.
    malloc_trim(0);
}

}  // namespace qv::platform
