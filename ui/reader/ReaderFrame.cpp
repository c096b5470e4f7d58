/*
 * Sets up a locked web view, loads one shell page into it and gives the host a script channel for
 * filling the iframe inside. The constructor wires profile, interceptor, page, view and capture
 * script before it starts the load, and the load's end is reported once. Afterwards the work goes
 * through Run, whose scripts share one script world: pieces gathered in window.parts stay there
 * until the swap script decodes them into a new iframe. Requests and navigations are filtered
 * separately, each with its own counter.
 */
#include "reader/ReaderFrame.h"

#include <QGridLayout>
#include <QLayout>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWidget>

#include "reader/StaticCapture.h"

namespace tarnwick {

namespace {

// QUrl keeps schemes in lower case, so a plain comparison also covers an address written as
// "DATA:".
bool InlineScheme(const QUrl& url) {
    const QString scheme = url.scheme();
    return scheme == QLatin1String("data") || scheme == QLatin1String("about");
}

// The frame's own documents: the empty one and the message written into srcdoc.
bool FrameDocument(const QUrl& url) {
    // The whole address is compared, so an about: address with anything added, such as a fragment,
    // does not count as a frame document.
    const QString text = url.toString();
    return text == QLatin1String("about:srcdoc") || text == QLatin1String("about:blank");
}

}  // namespace

// Inline data only; anything else the engine would fetch is refused and counted.
class ReaderFrame::Refuser : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (InlineScheme(info.requestUrl())) return;
        // Returning without this call lets a request go on, which is how inline data gets through
        // above.
        info.block(true);
        ++refused;
    }
    std::atomic<int> refused{0};
};

ReaderPage::ReaderPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool ReaderPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    // setHtml arrives here as a data: navigation of the main frame. The flag is used up by the
    // first main frame request whatever its address, so a second one is refused and counted even
    // if it is a data: address too. Navigations of the iframe leave the flag alone.
    if (isMainFrame && first_) {
        first_ = false;
        if (InlineScheme(url)) return true;
    } else if (!isMainFrame && FrameDocument(url)) {
        return true;
    }
    ++refused_;
    return false;
}

// The message frame inherits this policy through srcdoc, which is why inline styles and data:
// images have to be allowed here. Escaping covers quotes as well, so a title cannot end the
// attribute it is put into.
QString ReaderFrame::ShellPage(const QString& title) {
    return QStringLiteral(
               "<!doctype html><html><head>\r\n"
               "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'none'; "
               "style-src 'unsafe-inline'; img-src data:; frame-src 'self' about:; base-uri 'none'; form-action "
               "'none'\">\r\n"
               "<meta name=\"referrer\" content=\"no-referrer\">\r\n"
               "<style>body{margin:0;background:white}iframe{color-scheme:only light;display:block;border:0;"
               "width:100%;height:100vh}</style>\r\n"
               "</head><body><iframe sandbox=\"\" title=\"Contenu du message\" referrerpolicy=\"no-referrer\">"
               "</iframe></body></html>")
        .replace(QStringLiteral("Contenu du message"), title.toHtmlEscaped());
}

// atob yields one character per byte ("é" arrives as two), hence the byte array and the UTF-8
// decoder. The sandbox value is set before the clone enters the page, because it takes effect when
// the frame loads. With a term, twkCount goes from -1 to 0 once the new frame has loaded; without
// one it stays at -1.
QString ReaderFrame::SwapScript(const QString& term) {
    // The term and the pieces are Base64: nothing of the message can leave its quotes.
    return QStringLiteral(
               "(function(){"
               "var b=atob(window.parts||'');window.parts='';"
               "var old=document.querySelector('iframe');var f=old.cloneNode(false);"
               "window.twkMove=null;window.twkCount=-1;"
               "var t='%1';"
               "f.setAttribute('sandbox',t?'allow-same-origin':'');"
               "if(t){f.addEventListener('load',function(){window.twkCount=0;},{once:true});}"
               "var u=new Uint8Array(b.length);for(var i=0;i<b.length;i++)u[i]=b.charCodeAt(i);"
               "f.srcdoc=new TextDecoder('utf-8').decode(u);"
               "old.replaceWith(f);return 1;})()")
        .arg(term);
}

ReaderFrame::ReaderFrame(QWidget* host, const QString& title, std::function<void(bool ok)> loaded)
    : QObject(host), refuser_(std::make_unique<Refuser>()) {
    // No storage name: off the record, nothing of it is written to disk.
    profile_ = new QWebEngineProfile(this);
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile_->setSpellCheckEnabled(false);
    // The profile keeps a bare pointer to the interceptor. refuser_ is a member, so it is freed
    // after the destructor body has deleted the profile.
    profile_->setUrlRequestInterceptor(refuser_.get());
    page_ = new ReaderPage(profile_, this);
    QWebEngineSettings* settings = page_->settings();
    // The page's own world runs nothing; the host's scripts run in theirs.
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    settings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    settings->setAttribute(QWebEngineSettings::WebGLEnabled, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadImages, true);  // inline data only reaches it

    auto* view = new QWebEngineView(host);
    view_ = view;
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setPage(page_);
    if (auto* grid = qobject_cast<QGridLayout*>(host->layout()))
        grid->addWidget(view, 0, 0);
    else if (host->layout())
        host->layout()->addWidget(view);
    // Connected before setHtml below, so the end of the shell's load cannot be missed. loaded_ is
    // set before the callback runs, which can therefore already rely on Loaded().
    QObject::connect(page_, &QWebEnginePage::loadFinished, this,
                     [this, answered = false, loaded = std::move(loaded)](bool ok) mutable {
                         if (answered) return;  // only the shell page's own load counts
                         answered = true;
                         loaded_ = ok;
                         if (loaded) loaded(ok);
                     });
    // The measure of a still page, answered by the message frame itself (see StaticCapture).
    QWebEngineScript capture;
    capture.setName(QStringLiteral("twk-capture"));
    capture.setWorldId(QWebEngineScript::ApplicationWorld);
    capture.setInjectionPoint(QWebEngineScript::DocumentReady);
    // The message lives in the iframe, so the script has to be injected there and not just into
    // the shell.
    capture.setRunsOnSubFrames(true);
    capture.setSourceCode(StaticCapture::FrameScript());
    page_->scripts().insert(capture);
    page_->setHtml(ShellPage(title));
}

// view_ may already be null, since the host widget owns the view and can delete it first. The rest
// is deleted by hand because QObject would delete the children in the order they were added, the
// profile before the page that uses it.
ReaderFrame::~ReaderFrame() {
    // The view and the page go before their profile.
    if (view_) {
        view_->setPage(nullptr);
        delete view_;
    }
    delete page_;
    page_ = nullptr;
    delete profile_;
    profile_ = nullptr;
}

int ReaderFrame::RefusedRequests() const { return refuser_->refused; }

// A script that ends in undefined gives an invalid variant and so an empty answer; a number or a
// boolean arrives as its text, such as "1" for the swap script.
void ReaderFrame::Run(const QString& script, Answer answer) {
    QPointer<ReaderFrame> self(this);
    page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self, answer = std::move(answer)](const QVariant& v) {
        if (self && answer) answer(v.isValid() ? v.toString() : QString());
    });
}

// Clearing parts keeps pieces of a half-written message out of the next one. The closing void 0
// leaves the script without a result, and done is told that the script has answered.
void ReaderFrame::Blank(std::function<void(bool ok)> done) {
    Run(QStringLiteral("window.twkMove=null;window.parts='';document.querySelector('iframe').srcdoc='';void 0"),
        [done = std::move(done)](const QString&) {
            if (done) done(true);
        });
}

}  // namespace tarnwick
