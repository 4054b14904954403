#pragma once
// Backups and restores pass many buffers of a few MiB (packs, volumes) between threads. glibc
// would keep freed ones in its heaps (its mmap threshold grows with every large free), so the
// process grew by what the allocator kept rather than by what it uses.
namespace yunxia {

// From now on every allocation of 1 MiB or more is mapped on its own and goes back to the
// system when freed. Idempotent; callable from any thread.
void ReturnLargeAllocationsWhenFreed();

} // namespace yunxia
