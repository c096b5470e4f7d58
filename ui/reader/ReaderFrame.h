#pragma once
// The reader's private web view, locked down three times over. The view: an off-the-record profile
// (nothing kept on disk), no new windows, no developer tools, no context menu, JavaScript off for every
// page (the host's own scripts run in their own world), and an interceptor that refuses every request
// that is not inline data. The shell page: given as text, with a Content-Security-Policy that allows no
// script and no load but inline data. Inside it, a sandboxed frame that never runs scripts, into which the
// host writes each message: the page travels as Base64 pieces collected in a script variable, then the
// frame is swapped for a fresh clone holding it. The shell is the only navigation the view ever makes:
// links, redirects and form posts of the message are refused. UI thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWebEnginePage>
#include <atomic>
#include <functional>
#include <memory>

class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace tarnwick {

// The navigation guard: the shell page as text first, then nothing but the frame's own empty and srcdoc
// documents.
class ReaderPage : public QWebEnginePage {
public:
    ReaderPage(QWebEngineProfile* profile, QObject* parent);
    int RefusedNavigations() const { return refused_; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    bool first_ = true;
    int refused_ = 0;
};

class ReaderFrame : public QObject {
public:
    // The largest piece of Base64 text one script call carries.
    static constexpr qsizetype kPiece = 262'144;
    using Answer = std::function<void(const QString& result)>;

    // Makes the view inside host (its layout's only content) and navigates it to the shell page whose
    // frame title is title (HTML-encoded here). loaded(ok) runs once the shell page is in or failed.
    ReaderFrame(QWidget* host, const QString& title, std::function<void(bool ok)> loaded);
    ~ReaderFrame() override;

    // The shell page as text, frame title encoded.
    static QString ShellPage(const QString& title);
    // The script that decodes the collected pieces into a fresh frame; term (Base64 of UTF-8, empty for
    // none) lets the host reach the frame's document to mark matches.
    static QString SwapScript(const QString& term);

    // Runs one of the host's scripts in its own world; answer gets the result as text ("" for none). An
    // answer of a view that went meanwhile never comes.
    void Run(const QString& script, Answer answer);
    // Empties the frame for the next message.
    void Blank(std::function<void(bool ok)> done = {});

    bool Loaded() const { return loaded_; }
    ReaderPage* Page() const { return page_; }
    QWebEngineView* View() const { return view_; }
    // Requests the interceptor refused: none ever leaves a page our rewrite prepared.
    int RefusedRequests() const;
    // The assignments of the last page written, in order ("=" then "+=").
    QStringList& Pieces() { return pieces_; }

private:
    class Refuser;
    std::unique_ptr<Refuser> refuser_;
    QWebEngineProfile* profile_ = nullptr;
    ReaderPage* page_ = nullptr;
    QPointer<QWebEngineView> view_;
    bool loaded_ = false;
    QStringList pieces_;
};

}  // namespace tarnwick
