// The pipe's bookkeeping over two drops that give their verdicts as told: each verdict read
// before its connection takes the next mail, every mail sent once, and the first refusal
// reported with its reason however the mails fell onto the connections.
#include "ops/DeliveryPipe.h"
#include "tools/ChunkedMailSource.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace yunxia::test {
namespace {

// The mail text is its name; refused names get their refusal as the verdict.
struct SLedger {
    std::map<std::string, std::string> m_refusals; // mail -> the server's reason
    std::vector<std::string> m_submitted;
    int m_nConfirmed = 0;
};

class CToldDrop final : public IMailDrop, public IMailLink {
public:
    explicit CToldDrop(SLedger& ledger) : m_ledger(ledger) {}
    bool Submit(const CMailEnvelope&, IMailSource& text, std::string&) override
    {
        EXPECT_TRUE(m_strPending.empty()) << "a mail went out before the verdict on " << m_strPending;
        std::string_view chunk;
        std::string all;
        while (text.Next(chunk) && !chunk.empty())
            all.append(chunk);
        m_ledger.m_submitted.push_back(all);
        m_strPending = all;
        return true;
    }
    bool Confirm(std::string& reason) override
    {
        EXPECT_FALSE(m_strPending.empty()) << "a verdict read where no mail was pending";
        const auto refusal = m_ledger.m_refusals.find(m_strPending);
        m_strPending.clear();
        ++m_ledger.m_nConfirmed;
        if (refusal == m_ledger.m_refusals.end())
            return true;
        reason = refusal->second;
        return false;
    }
    IMailDrop& Drop() override { return *this; }
    void Disconnect() override { EXPECT_TRUE(m_strPending.empty()) << "closed with a verdict unread"; }

private:
    SLedger& m_ledger;
    std::string m_strPending;
};

TEST(CDeliveryPipeTest, EveryVerdictIsReadAndTheFirstRefusalFailsThePipe)
{
    struct Case {
        const char* what;
        bool second;          // a second connection opens
        const char* refused;  // the mail the server refuses, or none
        int sendsTrue;        // Sends that answer true before the first false
    } cases[] = {
        { "two connections, all taken", true, nullptr, 6 },
        { "one connection, all taken", false, nullptr, 6 },
        // The refusal of mail 3 is read at the latest when its connection is needed again,
        // two Sends later; at the earliest at mail 4 (one connection).
        { "two connections, mail 3 refused", true, "mail 3", -1 },
        { "one connection, mail 3 refused", false, "mail 3", 3 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SLedger ledger;
        if (c.refused != nullptr)
            ledger.m_refusals[c.refused] = "552 5.3.4 Message size exceeds fixed limit";
        CToldDrop first(ledger);
        int sendsTrue = 0;
        bool failed = false;
        std::string reason;
        {
            CDeliveryPipe pipe(first, [&]() -> std::unique_ptr<IMailLink> {
                return c.second ? std::make_unique<CToldDrop>(ledger) : nullptr;
            });
            for (int n = 1; n <= 6; ++n) {
                CChunkedMailSource mail("mail " + std::to_string(n));
                if (!pipe.Send(CMailEnvelope(), mail, reason)) {
                    failed = true;
                    break;
                }
                ++sendsTrue;
            }
            std::string flushed;
            EXPECT_EQ(pipe.Flush(flushed), c.refused == nullptr);
            if (c.refused != nullptr) {
                EXPECT_EQ(flushed, "552 5.3.4 Message size exceeds fixed limit");
                EXPECT_EQ(reason, flushed);
            }
        }
        EXPECT_EQ(failed, c.refused != nullptr);
        if (c.sendsTrue >= 0) {
            EXPECT_EQ(sendsTrue, c.sendsTrue);
        } else {
            EXPECT_TRUE(sendsTrue == 3 || sendsTrue == 4) << sendsTrue;
        }
        // Each mail went out once, in order, and every one that went out got its verdict read.
        ASSERT_EQ(ledger.m_submitted.size(), static_cast<std::size_t>(sendsTrue));
        for (int n = 0; n < sendsTrue; ++n)
            EXPECT_EQ(ledger.m_submitted[static_cast<std::size_t>(n)], "mail " + std::to_string(n + 1));
        EXPECT_EQ(ledger.m_nConfirmed, sendsTrue);
    }
}

} // namespace
} // namespace yunxia::test
