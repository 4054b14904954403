#pragma once
// Puts g_settings back as it was when the scope ends: a test changes a setting in the profile,
// as main() would have read it, and leaves the next test the values it found.
#include "ops/SessionProfile.h"

namespace yunxia::test {

class CScopedSettings {
public:
    CScopedSettings() : m_saved(g_settings) {}
    ~CScopedSettings() { g_settings = m_saved; }
    CScopedSettings(const CScopedSettings&) = delete;
    CScopedSettings& operator=(const CScopedSettings&) = delete;

private:
    SSettings m_saved;
};

} // namespace yunxia::test
