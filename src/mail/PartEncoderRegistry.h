#pragma once
// The process-wide list of part encoders, found by kind.
#include "mail/PartEncoder.h"

#include <list>
#include <memory>
#include <mutex>

class CPartEncoderRegistry {
public:
    virtual ~CPartEncoderRegistry() = default;

    // Takes ownership; a null encoder is ignored.
    void Register(std::unique_ptr<CPartEncoder> encoder);
    // The first encoder registered for kind, or nullptr.
    CPartEncoder* Find(int kind);
    // Number of encoders held.
    size_t Count();

private:
    std::mutex m_lock;
    std::list<std::unique_ptr<CPartEncoder>> m_listEncoders;
};

extern CPartEncoderRegistry g_partEncoderRegistry;
