#include "platform/UsableCores.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace yunxia {

unsigned UsableCores()
{
    // hardware_concurrency counts the machine's online cores: a service confined to 4 of 15
    // would run 15 hashes at once on its 4 and queue nothing.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace yunxia
