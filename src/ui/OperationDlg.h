#pragma once
// The modal progress dialog of one backup or restore: starts the worker, shows the log as
// it grows (every 500 ms), the current file's progress under it, and ends itself on the end
// marker.
#include "ui/TemplateDialog.h"

#include "ops/ProgressText.h"

#include <QTimer>

#include <string>

namespace yunxia {
class COperationRunner;
}

namespace yunxia::ui {

// The result of a run that ended on the end marker; any other result is an abort.
inline constexpr int kOperationFinished = 0;

class COperationDlg final : public CTemplateDialog {
    Q_OBJECT
public:
    // The runner outlives the dialog: after an abort the caller stops it.
    COperationDlg(COperationRunner& runner, QWidget* parent);
    ~COperationDlg() override;

    static constexpr int kTimerPeriodMs = 500;

    // Stops the poll whichever way the dialog ends.
    void done(int result) override;

protected:
    void DoDataExchange(CDataExchange& exchange) override;
    void OnInitDialog() override;

private:
    void OnTimer();
    // The bar and the status line from what the worker reported last.
    void ShowProgress();

    COperationRunner& m_runner;
    QTimer m_timer;
    std::string m_strLog; // the copy of the log that edit 1039 shows
    CRateMeter m_rate;
    std::uint64_t m_uProgressSerial = 0;
};

// The log text as an edit shows it: CR LF line ends become single line breaks.
std::string LogForDisplay(const std::string& log);

} // namespace yunxia::ui
