#pragma once
// Find in message: while the list is filtered by a search term (the window's "SearchHighlight"), the
// open message shows every occurrence of it, numbered across all places: first the head (subject,
// sender name and address, recipients), then the body in whichever form it is shown (its text, or the
// web frame, which marks and counts its own). A counter with previous and next buttons in the search
// row steps through them; the active one is drawn in a stronger colour and scrolled to one third of the
// view's height.
//
// Text blocks match as HighlightRuns does (ordinal, letter case ignored, no accent folding, never
// overlapping); the frame uses a regular expression with the flags "giu". Chromium 102 (Qt 6.4) has no
// CSS Custom Highlight API, so the frame's marking script wraps each occurrence's pieces of text in
// elements of its own, and its badges draw their numbers from a style sheet only, so that selecting and
// copying the message never copies them. UI thread only.
#include <QFont>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTextDocument>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;

namespace tarnwick {

class InboxList;
class InboxReader;
class WindowServices;

// The features find in message works with: the list (the open message); the reader, made after it (it
// collects the occurrences of what it shows), which the window hands out through `reader`; and the
// window's search row, whose shortcut hint makes room for the counter.
struct FindFeatures {
    InboxList& list;
    std::function<InboxReader&()> reader;
    std::function<void()> fitShortcutHint;
};

// The window hands the reader's actions `PositionBodyNumbers`.
class InboxFind {
public:
    // Colours of an occurrence in a text block and of its badge, inactive and active.
    static constexpr const char* kMatch = "#F0E68C";
    static constexpr const char* kActiveMatch = "#FFD700";
    static constexpr const char* kActiveBadge = "#191970";

    // Made once by the window, after the features it works with.
    InboxFind(WindowServices& window, FindFeatures features);
    InboxFind(const InboxFind&) = delete;
    InboxFind& operator=(const InboxFind&) = delete;

    // Collects the occurrences again; frameCount is what the web frame found (0 when there is none or
    // its count has not arrived yet).
    void ResetMatches(int frameCount);
    void UpdateMatchTools();
    // +1 for the next occurrence, -1 for the previous one.
    void StepMatch(int direction);
    void RevealMatch();

    int MatchIndex() const { return matchIndex_; }
    int MatchTotal() const { return matchTotal_; }
    // Occurrences in the head and the text (the rest are the frame's).
    int TextMatches() const { return static_cast<int>(hits_.size()); }
    // The vertical position in the text block of an occurrence of the text (its index among them),
    // or -1.
    int MatchTop(int index) const;
    // The body's badges stand on a layer of their own over it ("BodyNumbers"), so that selecting and
    // copying the text never takes their numbers: its lines are that much higher while they show
    // (the text size setting calls this again), and each badge sits just above its occurrence.
    void UpdateBodySpacing();
    void PositionBodyNumbers();
    // The badges over the body, in the order of its occurrences.
    const std::vector<QPointer<QLabel>>& BodyBadges() const { return bodyBadges_; }

    // Whether block shows plain with its occurrences drawn: the next collection reads plain back from it.
    static bool Draws(const QLabel* block, const QString& plain);

    // The marking script of the web frame: occurrences of term (Base64 of UTF-8) numbered from
    // first + 1. Answers -2 while the frame's document is not in yet, -1 when it cannot be marked, and
    // the count once marked (once per frame).
    static QString MarkScript(const QString& term, int first);
    // The script that makes occurrence index of the frame the active one (negative: none, to the top).
    static QString MoveScript(int index);
    // Marks the frame of this generation and asks for its count until it answers, then collects again.
    void CountFrameMatches(std::uint64_t generation, const QString& term, int attempts);

private:
    struct Hit {
        QPointer<QLabel> Block;
        int Start = 0;
        int Length = 0;
        bool Body = false;
    };
    // Draws block's text with its occurrences and their badges, the active one stronger.
    void DrawMatches(QLabel* block);
    QString Term() const;
    // Makes occurrence index the active one of a native view (an index in the head: none, its top).
    void RevealNative(std::uint64_t generation, int index);
    // Where occurrence index starts in its block's layout (block coordinates), none when it is not laid out.
    std::optional<QPoint> MatchPlace(int index) const;
    // The body's line height while it holds badges: the following text's own, and room above for them.
    int BadgedLineHeight() const;
    void StyleBodyBadges();

    WindowServices& window_;
    FindFeatures features_;
    std::vector<Hit> hits_;
    std::vector<QPointer<QLabel>> bodyBadges_;  // children of "BodyNumbers"
    std::vector<std::pair<QPointer<QLabel>, QString>> texts_;  // each collected block's plain text
    int matchIndex_ = 0;
    int matchTotal_ = 0;
    // The last block MatchPlace laid out, with what its layout depends on.
    struct Placed {
        QString html;
        QFont font;
        int width = 0;
        std::unique_ptr<QTextDocument> document;
    };
    mutable Placed placed_;
};

}  // namespace tarnwick
