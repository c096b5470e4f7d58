#include "settings/SignaturePreview.h"

#include <QCoreApplication>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "reader/MailHtml.h"

namespace tarnwick {
namespace {

// Loads the page it is given and nothing else: every navigation but data: and about: is refused, so a
// link in a signature never opens inside the settings.
class PreviewWebPage : public QWebEnginePage {
public:
    explicit PreviewWebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
        settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        settings()->setAttribute(QWebEngineSettings::AutoLoadImages, true);
        settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        return url.scheme() == QLatin1String("data") || url.scheme() == QLatin1String("about");
    }
};

}  // namespace

QWebEngineView* MakeSignaturePreview() {
    auto* view = new QWebEngineView;
    view->setObjectName("SignatureWebPreview");
    // Without a storage name the profile is off the record: nothing of the preview is kept on disk. One
    // for every preview, owned by the application, so it outlives each view's page.
    static QWebEngineProfile* const profile = new QWebEngineProfile(QCoreApplication::instance());
    view->setPage(new PreviewWebPage(profile, view));
    view->setFixedHeight(138);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    return view;
}

QString SignaturePreviewPage(const std::string& html) {
    MailDocument document;
    document.Html = html;
    const std::string prepared = MailHtml(document, false).Render();
    return QStringLiteral(
               "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
               "style-src 'unsafe-inline'; img-src data:; frame-src 'self' about:; base-uri 'none'; "
               "form-action 'none'\"><style>body{margin:0}iframe{border:0;width:100%;height:100vh;display:block}"
               "</style><iframe sandbox=\"\" srcdoc=\"") +
           QString::fromStdString(prepared).toHtmlEscaped() + QStringLiteral("\"></iframe>");
}

}  // namespace tarnwick
