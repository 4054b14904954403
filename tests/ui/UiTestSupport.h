#pragma once
// What every UI test needs: a recorded shell, a recording prompter, leftover-window checks.
#include "UiDriver.h"

#include "tools/RecordingPrompter.h"

#include <QObject>

#include <string>
#include <vector>

namespace yunxia::test {

// Targets the program asked the desktop to open, oldest first (installed by CUiTest).
std::vector<std::string>& OpenedTargets();

// A loopback port where nothing listens (just bound and freed).
int FreeLoopbackPort();
// An account-service address on loopback where nothing listens.
std::string UnreachableServiceUrl();

// Base of the UI test classes: a fresh profile, a recording prompter and shell per test,
// and a failure when a test leaves a window open or a driven action failed.
class CUiTest : public QObject {
    Q_OBJECT
protected:
    void BeginTest();
    // Empty when the test left nothing behind; else what was wrong.
    QString EndTest();

    std::unique_ptr<CRecordingPrompter> m_prompter;
};

} // namespace yunxia::test

// Use in init()/cleanup() of a CUiTest.
#define YUNXIA_UI_INIT() BeginTest()
#define YUNXIA_UI_CLEANUP()                                                                \
    do {                                                                                   \
        const QString problem = EndTest();                                                 \
        QVERIFY2(problem.isEmpty(), qPrintable(problem));                                  \
    } while (false)
