#pragma once
// Capture of a still mail page: the measured description of what the reader's web frame shows (text
// runs with their fonts, boxes, borders and pictures, each placed), read into the native reader so that
// the web view can be released.
//
// The message frame is sandboxed without same-origin, so the shell page cannot reach its document.
// The measure is taken inside the frame instead, by the host's own script injected into every frame in
// the host's world (the page's own scripts never run, sandbox or not): the shell page posts a request
// to the frame's window, the frame's copy of the script measures its own document and posts the JSON
// text back, and the shell's copy keeps it in a variable the host reads. Each side answers only the
// other (the frame only its parent, the shell only its frame), and a request carries a number so that
// a late answer to an earlier one is never taken. UI thread only.
#include <QPointer>
#include <QString>
#include <functional>

namespace tarnwick {

class ReaderFrame;

class StaticCapture {
public:
    // The result text the host accepts: a "null" answer is shorter.
    static constexpr qsizetype kMinResult = 5;
    static constexpr qsizetype kMaxResult = 1'500'000;
    // How often, and how many times, the host looks for the frame's answer.
    static constexpr int kPollMs = 25;
    static constexpr int kPolls = 200;

    // The script injected into every frame of a reader view (see above).
    static QString FrameScript();

    // Asks frame's message for its layout; done gets the JSON text, "null" when the page cannot be
    // captured, or an empty text when no answer came. Nothing comes once frame has gone.
    static void Run(ReaderFrame* frame, std::function<void(const QString& layout)> done);

private:
    static void Poll(QPointer<ReaderFrame> frame, int ask, int left, std::function<void(const QString&)> done);
};

}  // namespace tarnwick
