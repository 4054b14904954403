/*
 * Starts libsodium on the first call and keeps that result for later ones.
 */
#include "volumes/Sodium.h"

#include <sodium.h>

namespace yunxia {

bool EnsureSodium()
{
    // sodium_init gives 1 if it was already started, which counts as ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace yunxia
