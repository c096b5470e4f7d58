#pragma once
// The window's two unattended modes over the demonstration mailboxes. "--probe" measures the window
// (`Inbox::Probe`): the start-up time, twenty rounds of a mailbox switch and a search, the resident memory
// and, with "--html", the rendering of an HTML message; each measurement is one report line (ProbeReport),
// then the program closes itself. "--gallery DIR" (`Inbox::CaptureScreens`) walks through pages 1 to 4 and
// 11 to 28 and saves a picture of each as "V" + two digits + ".png".
//
// Both run on the UI thread between their waits (list loads, timers, the next frame), never blocking it.
// A failure ends the start sequence with it, which in these modes ends the process with code 1.
#include <QString>
#include <exception>
#include <filesystem>
#include <functional>

namespace tarnwick {

class InboxComposer;
class ListView;
class InboxStart;
class WindowServices;

class InboxProbe {
public:
    using Done = std::function<void()>;
    // What the HTML rendering of the current message reports (the reader's, once it exists).
    struct HtmlOutcome {
        bool Ok = false, WebView = false, Native = false;
        int Hits = 0, Cells = 0, Images = 0;
    };

    InboxProbe(WindowServices& window, InboxStart& start, ListView& list, InboxComposer& composer);
    InboxProbe(const InboxProbe&) = delete;
    InboxProbe& operator=(const InboxProbe&) = delete;

    void Probe(Done done);
    void CaptureScreens(const std::filesystem::path& directory, Done done);

    // Renders the current message as HTML and answers once: the reader sets it; without it "--html"
    // reports a rendering that did not finish.
    std::function<void(bool findHits, std::function<void(HtmlOutcome)>)> renderHtml;

    static constexpr int kRounds = 20;
    // How long the HTML rendering may take before it counts as not finished.
    int htmlLimitMs = 12'000;
    static constexpr int kHoldMs = 360'000;

private:
    WindowServices& window_;
    InboxStart& start_;
    ListView& list_;
    InboxComposer& composer_;
    void Round(int round);
    void AfterRounds();
    void Finish();
    void Failed(std::exception_ptr failure);
    void Capture(std::size_t index);
    // Draws the window now, then runs `next` after the next turn of the event loop.
    void NextFrame(Done next);

    std::filesystem::path gallery_;
    double started_ = 0;
    int generation_ = 0;
};

}  // namespace tarnwick
