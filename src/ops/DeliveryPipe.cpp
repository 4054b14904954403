/*
 * Sends mails over one or two connections and puts off reading each verdict. m_order lists the
 * busy lanes by age of their mail, so verdicts are read oldest first and a lane is free again once
 * its own is read. The first failure is kept and stops later sends; Flush collects the verdicts
 * still pending.
 */
#include "ops/DeliveryPipe.h"

#include "ops/BackupLink.h"

#include <chrono>

namespace yunxia {

CDeliveryPipe::CDeliveryPipe(IMailDrop& first, Opener openSecond)
    : m_openSecond(std::move(openSecond)), m_openCancel(ThreadCancelFlag())
{
    m_lanes.push_back({ &first, false });
}

CDeliveryPipe::~CDeliveryPipe()
{
    if (m_opening.valid()) {
        // The helper thread uses this object's cancel flag, so it has to end before the members
        // do; cancelling first shortens the wait.
        m_openCancel.Cancel();
        AdoptSecond(true);
    }
    // A verdict left unread would be taken for the next command's reply.
    while (!m_order.empty())
        ConfirmOldest();
    if (m_second)
        m_second->Disconnect();
}

void CDeliveryPipe::AdoptSecond(bool wait)
{
    if (!m_opening.valid() || (!wait && m_opening.wait_for(std::chrono::seconds(0)) != std::future_status::ready))
        return;
    m_second = m_opening.get();
    // A link that arrives after the cancel gets no lane, but m_second keeps it so the destructor
    // can disconnect it.
    if (m_second && !m_openCancel.IsCancelled())
        m_lanes.push_back({ &m_second->Drop(), false });
}

bool CDeliveryPipe::Failed(std::string reason)
{
    if (!m_bFailed) {
        m_bFailed = true;
        m_strFailure = std::move(reason);
    }
    return false;
}

bool CDeliveryPipe::ConfirmOldest()
{
    SLane& lane = m_lanes[m_order.front()];
    m_order.pop_front();
    lane.m_bPending = false;
    std::string reason;
    return lane.m_pDrop->Confirm(reason) || Failed(std::move(reason));
}

bool CDeliveryPipe::Send(const CMailEnvelope& envelope, IMailSource& text, std::string& reason)
{
    if (m_openSecond) {
        m_opening = std::async(std::launch::async, [this, open = std::move(m_openSecond)] {
            CThreadCancelScope scope(&m_openCancel);
            return open();
        });
        // A moved-from function is not sure to be empty; clearing it keeps the next Send from
        // starting another opening.
        m_openSecond = nullptr;
    }
    AdoptSecond(false);
    std::size_t free = m_lanes.size();
    for (std::size_t i = 0; i < m_lanes.size() && free == m_lanes.size(); ++i)
        if (!m_lanes[i].m_bPending)
            free = i;
    if (free == m_lanes.size()) {
        // The lane is noted before ConfirmOldest takes it off the queue. With order 0, 1, lane 0
        // is confirmed and reused, leaving 1, 0.
        free = m_order.front();
        ConfirmOldest();
    }
    if (!m_bFailed) {
        std::string why;
        if (m_lanes[free].m_pDrop->Submit(envelope, text, why)) {
            m_lanes[free].m_bPending = true;
            m_order.push_back(free);
            return true;
        }
        // A mail sent before this one and refused is the first failure.
        while (!m_order.empty())
            ConfirmOldest();
        Failed(std::move(why));
    }
    reason = m_strFailure;
    return false;
}

bool CDeliveryPipe::Flush(std::string& reason)
{
    // A cancel shuts the sockets down, so a verdict that never comes does not hold this up.
    while (!m_order.empty())
        ConfirmOldest();
    if (m_bFailed)
        reason = m_strFailure;
    return !m_bFailed;
}

CDeliveryPipe::Opener SecondLinkOpener(const SOperationSnapshot& snapshot)
{
    // The snapshot is captured by reference and has to outlive the opener and its helper thread.
    return [&snapshot]() -> std::unique_ptr<IMailLink> {
        auto link = std::make_unique<CBackupLink>(snapshot);
        if (!link->Connect())
            return nullptr;
        return link;
    };
}

} // namespace yunxia
