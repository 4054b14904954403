/*
 * Keeps the encoders in registration order under one mutex and looks them up by kind. Entries are
 * added but not removed, so a pointer from Find stays valid while the registry lives.
 */
#include "mail/PartEncoderRegistry.h"

CPartEncoderRegistry g_partEncoderRegistry;

void CPartEncoderRegistry::Register(std::unique_ptr<CPartEncoder> encoder)
{
    if (!encoder)
        return;
    std::lock_guard lock(m_lock);
    m_listEncoders.push_back(std::move(encoder));
}

CPartEncoder* CPartEncoderRegistry::Find(int kind)
{
    std::lock_guard lock(m_lock);
    for (const auto& encoder : m_listEncoders)
        if (encoder->IsKind(kind))
            return encoder.get();
    return nullptr;
}

size_t CPartEncoderRegistry::Count()
{
    std::lock_guard lock(m_lock);
    return m_listEncoders.size();
}
