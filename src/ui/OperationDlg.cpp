/*
 * Follows a running operation by polling: a timer on the UI thread copies the worker's log, looks
 * for the end marker and otherwise refreshes the log and progress. The worker never touches the
 * widgets.
 */
#include "ui/OperationDlg.h"

#include "ui/DialogTemplates.h"

#include "ops/OperationRunner.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>

#include <algorithm>

namespace yunxia::ui {

std::string LogForDisplay(const std::string& log)
{
    std::string shown;
    shown.reserve(log.size());
    for (size_t i = 0; i < log.size(); ++i) {
        // A CR goes only when an LF follows: "a\r\nb" becomes "a\nb", while a lone CR or one at
        // the very end stays.
        if (log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n')
            continue;
        shown += log[i];
    }
    return shown;
}

COperationDlg::COperationDlg(COperationRunner& runner, QWidget* parent)
    : CTemplateDialog(kOperationTemplate, parent)
    , m_runner(runner)
{
    m_timer.setInterval(kTimerPeriodMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
}

COperationDlg::~COperationDlg() { m_timer.stop(); }

void COperationDlg::done(int result)
{
    m_timer.stop();
    CTemplateDialog::done(result);
}

void COperationDlg::DoDataExchange(CDataExchange& exchange) { exchange.Text(1039, m_strLog); }

void COperationDlg::OnInitDialog()
{
    CTemplateDialog::OnInitDialog();
    // The controls are set up by the base class before the first tick or any output from the
    // worker.
    m_timer.start();
    m_runner.Start();
}

void COperationDlg::OnTimer()
{
    m_strLog = m_runner.Report().CopyLog();
    // Checked first, so the final log closes the dialog without being drawn.
    if (HasEndMarker(m_strLog)) {
        done(kOperationFinished);
        return;
    }
    ShowProgress();
    auto* edit = Control<QPlainTextEdit>(1039);
    const QString shown = QString::fromStdString(LogForDisplay(m_strLog));
    // Replacing equal text would reset the user's selection and scroll position on every tick.
    if (edit == nullptr || edit->toPlainText() == shown)
        return;
    edit->setPlainText(shown);
    // Auto-scrolling: keep the newest line in view.
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
}

void COperationDlg::ShowProgress()
{
    const COperationReport& report = m_runner.Report();
    const SProgress progress = report.CurrentProgress();
    // The meter gets a sample on every tick, even when the display below is left alone.
    m_rate.Add(progress, CRateMeter::Clock::now());
    auto* bar = Control<QProgressBar>(kIdProgressBar);
    auto* status = Control<QLabel>(kIdStatusLine);
    if (progress.m_uSerial == m_uProgressSerial && !progress.m_strFile.empty())
        return; // nothing new since the last tick
    m_uProgressSerial = progress.m_uSerial;
    std::string line = ProgressLine(progress, m_rate.BytesPerSecond());
    if (progress.m_strFile.empty()) {
        // Between files: the newest reason, if a file failed, else nothing.
        const auto failures = report.Failures();
        line = failures.empty() ? std::string() : FailureText({ failures.back() });
    }
    // The bar is set in thousandths: 1500 of 6000 bytes gives 250. An unknown or zero total shows
    // 0, and a count beyond the total stops at 1000.
    const int permille = progress.m_uTotal == 0
        ? 0
        : static_cast<int>(std::min<std::uint64_t>(1000, progress.m_uDone * 1000 / progress.m_uTotal));
    bar->setValue(permille);
    status->setText(QString::fromStdString(line));
}

} // namespace yunxia::ui
