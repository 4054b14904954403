#pragma once

namespace yunxia {

// Per-thread start-up of the socket layer. POSIX sockets need none, but the jobs treat a
// failure here as "cannot even start", so tests can make it fail.
bool StartSocketLayer();
void SetSocketLayerFailsForTest(bool fails);

} // namespace yunxia
