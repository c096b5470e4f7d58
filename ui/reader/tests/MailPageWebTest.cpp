// A prepared mail page in the real web engine, with JavaScript on and every request recorded and
// blocked by an interceptor: the page of the hostile fixture asks for nothing and runs nothing. The same
// harness on the raw fixture sees both, so a silent harness cannot pass the test.
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "reader/MailHtml.h"

namespace tarnwick {
namespace {

class Recorder : public QWebEngineUrlRequestInterceptor {
public:
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        // setHtml arrives as a data: navigation; inline images never reach the interceptor.
        if (url.scheme() == "data") return;
        std::lock_guard lock(mutex_);
        requests_ << url.toString();
        info.block(true);  // nothing leaves the machine, also when the test fails
    }
    QStringList Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    QStringList requests_;
};

std::string Fixture(const char* name) {
    const char* root = std::getenv("TARNWICK_SOURCE_DIR");
    std::ifstream in(std::filesystem::path(root ? root : ".") / "core/reader/tests/html" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Outcome {
    QStringList requests;
    QString title;  // every script of the fixture writes "... ran" into the title
};

Outcome Load(const std::string& page) {
    QWebEngineProfile profile;  // off the record: nothing is kept
    Recorder recorder;
    profile.setUrlRequestInterceptor(&recorder);
    auto* webPage = new QWebEnginePage(&profile);
    webPage->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    webPage->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    // The site icon is the view's own request, not the page's; the reader's view turns it off too.
    webPage->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    QWebEngineView view;
    view.setPage(webPage);
    view.resize(900, 3000);
    view.show();
    QSignalSpy loaded(webPage, &QWebEnginePage::loadFinished);
    // An https base, so that any reference left relative would become a request too.
    webPage->setHtml(QString::fromStdString(page), QUrl("https://reader.invalid/"));
    EXPECT_TRUE(loaded.wait(30'000));
    QTest::qWait(1500);  // load events, timers and late images
    Outcome outcome;
    QEventLoop wait;
    // A script that sets the title makes a title element when there is none; without one, the
    // engine reports the address as the title.
    webPage->runJavaScript("document.querySelector('title') ? document.title : ''", [&](const QVariant& title) {
        outcome.title = title.toString();
        wait.quit();
    });
    wait.exec();
    outcome.requests = recorder.Requests();
    view.setPage(nullptr);
    delete webPage;  // before its profile
    return outcome;
}

TEST(MailPageWebTest, HostilePageMakesNoRequestAndRunsNoScript) {
    const std::string hostile = Fixture("hostile.html");
    ASSERT_FALSE(hostile.empty());

    const Outcome raw = Load(hostile);
    EXPECT_FALSE(raw.requests.isEmpty()) << "the harness saw no request of the raw page";
    EXPECT_TRUE(raw.title.contains("ran")) << raw.title.toStdString();

    MailDocument document;
    document.Html = hostile;
    const MailHtml html(document, false);
    ASSERT_FALSE(html.Remote().empty());
    // Rendered twice: with nothing downloaded, and with every remote image filled in.
    std::unordered_map<std::int32_t, std::string> images;
    for (std::size_t i = 0; i < html.Remote().size(); ++i)
        images.emplace(std::int32_t(i), "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    for (const std::string& page : {html.Render(), html.Render(&images)}) {
        const Outcome prepared = Load(page);
        EXPECT_TRUE(prepared.requests.isEmpty()) << prepared.requests.join("\n").toStdString();
        EXPECT_FALSE(prepared.title.contains("ran")) << prepared.title.toStdString();
        EXPECT_FALSE(prepared.title.contains("click") || prepared.title.contains("hover") || prepared.title.contains("js"))
            << prepared.title.toStdString();
    }
}

}  // namespace
}  // namespace tarnwick
