/*
 * Fixes glibc's mmap threshold at 1 MiB, which also stops its automatic growth.
 */
#include "platform/LargeAllocations.h"

#include <malloc.h>

#include <mutex>

namespace yunxia {

void ReturnLargeAllocationsWhenFreed()
{
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 1 << 20); });
}

} // namespace yunxia
