/*
 * Makes every question asked through the installed prompter a record a test can read back. The
 * object is registered from constructor to destructor; one mutex covers both the records and the
 * queued answers, so Ask may come from another thread than the test.
 */
#include "tools/RecordingPrompter.h"

namespace yunxia::test {

CRecordingPrompter::CRecordingPrompter() { SetPrompter(this); }

CRecordingPrompter::~CRecordingPrompter() { SetPrompter(nullptr); }

PromptAnswer CRecordingPrompter::Ask(const std::string& text, PromptButtons buttons, PromptIcon icon, const std::string& details)
{
    std::lock_guard lock(m_mutex);
    m_records.push_back({ text, buttons, icon, details });
    if (m_answers.empty())
        return PromptAnswer::Ok;
    PromptAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void CRecordingPrompter::QueueAnswer(PromptAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

std::vector<SPromptRecord> CRecordingPrompter::Records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<std::string> CRecordingPrompter::Texts() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const auto& r : m_records)
        texts.push_back(r.text);
    return texts;
}

// Drops unused answers too, so the next Ask gets Ok unless new ones are queued.
void CRecordingPrompter::Clear()
{
    std::lock_guard lock(m_mutex);
    m_records.clear();
    m_answers.clear();
}

} // namespace yunxia::test
