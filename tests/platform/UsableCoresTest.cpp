// A process confined to some cores (taskset, a container's cpuset) sizes its hash slots and
// thread pools by those, not by the machine.
#include "platform/UsableCores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <vector>

namespace yunxia {
namespace {

TEST(UsableCoresTest, CountsTheAffinityMaskNotTheMachine)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(UsableCores(), static_cast<unsigned>(CPU_COUNT(&original)));
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &original))
            cpus.push_back(cpu);

    for (std::size_t count = 1; count <= std::min<std::size_t>(2, cpus.size()); ++count) {
        cpu_set_t confined;
        CPU_ZERO(&confined);
        for (std::size_t i = 0; i < count; ++i)
            CPU_SET(cpus[i], &confined);
        ASSERT_EQ(sched_setaffinity(0, sizeof confined, &confined), 0);
        const unsigned seen = UsableCores();
        ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
        EXPECT_EQ(seen, count);
    }
}

} // namespace
} // namespace yunxia
