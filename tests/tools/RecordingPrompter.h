#pragma once
// A prompter for tests: records every question and answers from a queue of scripted
// answers (Ok when the queue is empty). Installs itself for its lifetime.
#include "platform/Prompter.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace yunxia::test {

struct SPromptRecord {
    std::string text;
    PromptButtons buttons;
    PromptIcon icon;
    std::string details;
};

class CRecordingPrompter final : public IPrompter {
public:
    CRecordingPrompter();  // installs itself as the current prompter
    ~CRecordingPrompter() override;  // restores the default prompter
    CRecordingPrompter(const CRecordingPrompter&) = delete;
    CRecordingPrompter& operator=(const CRecordingPrompter&) = delete;

    PromptAnswer Ask(const std::string& text, PromptButtons buttons, PromptIcon icon,
        const std::string& details = {}) override;

    // Queues the answer for the next unanswered question.
    void QueueAnswer(PromptAnswer answer);
    // Copies of what was asked so far, oldest first (safe from any thread).
    std::vector<SPromptRecord> Records() const;
    std::vector<std::string> Texts() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<SPromptRecord> m_records;
    std::deque<PromptAnswer> m_answers;
};

} // namespace yunxia::test
