#include "platform/SocketStartup.h"

#include <atomic>
#include <csignal>

namespace yunxia {
namespace {
std::atomic<bool> g_fails { false };
} // namespace

bool StartSocketLayer()
{
    if (g_fails.load())
        return false;
    // A peer that closes mid-send must give an error, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

void SetSocketLayerFailsForTest(bool fails) { g_fails.store(fails); }

} // namespace yunxia
