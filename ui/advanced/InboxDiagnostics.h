#pragma once
// The "Diagnostic local" section of the advanced settings (page 24): the switch of the 24-hour
// advanced-diagnostics period (DiagnosticWindow), which turns itself off when the period ends while
// the section is shown, and the preview of the last lines of the local diagnostic log, read on the
// thread pool once the log's pending writes are done. UI thread only.
#include <string>

class QWidget;

namespace tarnwick {

class WindowServices;

class InboxDiagnostics {
public:
    explicit InboxDiagnostics(WindowServices& window);
    InboxDiagnostics(const InboxDiagnostics&) = delete;
    InboxDiagnostics& operator=(const InboxDiagnostics&) = delete;

    static constexpr int kPeriodCheckMs = 30'000;

    QWidget* DiagnosticSettings();
    // The preview text of the local log (empty when there is nothing to show); any thread.
    std::string ReadDiagnosticPreview() const;

private:
    WindowServices& window_;
    void UpdatePeriod(QWidget* holder);
};

}  // namespace tarnwick
