// The reader's native views in the real window, offscreen, against Dovecot: a short mail is drawn as
// native text and a newsletter as a native table with no web view at all; a still web page is captured
// into the native reader after two seconds, drawn again from the message when its size changes by two
// or more, and left in the web view while the reader selects or scrolls in it. The controls themselves:
// the pixel budget of their pictures and the measured page they copy.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QWebEngineView>
#include <QWheelEvent>
#include <algorithm>
#include <thread>
#include <atomic>
#include <chrono>

#include "shell/ListView.h"
#include "reader/InboxReader.h"
#include "reader/InboxImages.h"
#include "probe/InboxProbe.h"
#include "list/tests/ListWindow.h"
#include "shell/PageNumbers.h"
#include "shell/tests/LiveWindow.h"
#include "reader/FlowView.h"
#include "reader/InvoiceSample.h"
#include "reader/MailHtml.h"
#include "reader/ReaderFrame.h"
#include "reader/StaticCapture.h"
#include "reader/TableReader.h"
#include "reader/tests/ReaderFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace testing_list;

std::string Html(const std::string& user, const std::string& subject, const std::string& date, const std::string& html) {
    return "From: Jardin Vert <lettre@jardin-vert.example>\r\nTo: <" + user + ">\r\nSubject: " + subject +
           "\r\nDate: Tue, 4 Feb 2025 " + date + " +0000\r\nMessage-ID: <" + subject +
           "@jardin-vert.example>\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n" + html + "\r\n";
}

// The sample invoice as a mail, its logo inline as an image part; extra goes before the closing body.
std::string Invoice(const std::string& user, const std::string& subject, const std::string& extra) {
    const MailDocument sample = InvoiceSample();
    std::string html = *sample.Html;
    html.replace(html.find("</body>"), 7, extra + "</body>");
    const std::string logo = *sample.Images->Find("cid:logo");
    const std::string base64 = logo.substr(logo.find(',') + 1);
    std::string wrapped;
    for (std::size_t at = 0; at < base64.size(); at += 76) wrapped += base64.substr(at, 76) + "\r\n";
    return "From: Boutique <commandes@boutique.example>\r\nTo: <" + user + ">\r\nSubject: " + subject +
           "\r\nDate: Tue, 4 Feb 2025 10:00:00 +0000\r\nMessage-ID: <" + subject +
           "@boutique.example>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + html +
           "\r\n--b\r\nContent-Type: image/png\r\nContent-ID: <logo>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           wrapped + "--b--\r\n";
}

struct NativeWindow : Window {
    NativeWindow(const std::string& user, const std::vector<std::string>& messages) : Window(user, messages) {}
    void Open(const std::string& subject) {
        const std::vector<Header> rows = Shown();
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Header& r) { return r.Subject == subject; });
        ASSERT_NE(found, rows.end()) << subject;
        Rows()->setCurrentIndex(Rows()->model()->index(static_cast<int>(found - rows.begin()), 0));
    }
    bool Ready() { return WaitUntil([&] { return inbox->Reader().DocumentReady(); }, 60'000); }
    QString NativeText() const {
        QString all;
        if (QWidget* view = inbox->Reader().NativeView())
            for (QTextEdit* text : view->findChildren<QTextEdit*>()) all += text->toPlainText() + QLatin1Char('|');
        return all;
    }
};

TEST(NativeReader, ShortMailsAndNewslettersNeedNoWebView) {
    const std::string user = "look@example.test";
    NativeWindow w(user, {Html(user, "Mot", "08:00:00", "<p>Bonjour <b>Claire</b>,</p><p>Les graines sont arrivées.<br>À samedi.</p>"),
                          Html(user, "Lettre", "09:00:00", testing::ReaderFixture("html/table-newsletter.html"))});
    ASSERT_TRUE(w.Started());

    w.Open("Mot");
    ASSERT_TRUE(w.Ready());
    ASSERT_TRUE(w.inbox->Reader().NativeView());
    EXPECT_EQ(w.inbox->Reader().NativeView()->objectName(), "flowView");
    EXPECT_FALSE(w.inbox->Reader().Frame()) << "no web view for a flow mail";
    EXPECT_TRUE(w.Part("Web")->isVisible());
    EXPECT_EQ(w.NativeText(), QStringLiteral("Bonjour Claire,\n\nLes graines sont arrivées.\nÀ samedi.|"));
    w.Shot("native-flow");
    // A flow mail without a background of its own is drawn on white paper, also once a later polish
    // has put the window's palette back on the page (as the desktop's theme does to a shown window).
    {
        auto* flow = qobject_cast<QScrollArea*>(w.inbox->Reader().NativeView());
        ASSERT_TRUE(flow);
        QPalette window = w.inbox->palette();
        window.setColor(QPalette::Window, QColor(0xef, 0xef, 0xef));  // Fusion's window grey
        flow->viewport()->setPalette(window);
        flow->widget()->setPalette(window);
        const QImage paper = Grab(flow);
        EXPECT_EQ(paper.pixelColor(flow->width() - 20, flow->height() - 20), QColor(Qt::white));
    }

    w.Open("Lettre");
    ASSERT_TRUE(w.Ready());
    auto* table = dynamic_cast<TableReader*>(w.inbox->Reader().NativeView());
    ASSERT_TRUE(table) << "the newsletter has a table form";
    EXPECT_FALSE(w.inbox->Reader().Frame());
    EXPECT_EQ(table->Bitmaps(), 1u) << "the inline logo";
    EXPECT_EQ(table->PixelBudget(), TableReader::kPixelBudget - 48 * 48);
    QStringList alts;
    for (QLabel* alt : table->findChildren<QLabel*>(QStringLiteral("pictureAlt"))) alts << alt->text();
    EXPECT_EQ(alts, (QStringList{"Tomates cerises en grappe", "Basilic grand vert"}))
        << "remote pictures show their alternative text until downloaded";
    EXPECT_TRUE(w.NativeText().contains(QStringLiteral("Livraison offerte dès 30 €")));
    // What the probe's HTML measure reports of it: 2 cells outside, 11 in the price table, the logo.
    std::optional<InboxProbe::HtmlOutcome> outcome;
    w.inbox->Probe().renderHtml(false, [&](InboxProbe::HtmlOutcome o) { outcome = o; });
    ASSERT_TRUE(WaitUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->Ok);
    EXPECT_TRUE(outcome->Native);
    EXPECT_FALSE(outcome->WebView);
    EXPECT_EQ(outcome->Cells, 13);
    EXPECT_EQ(outcome->Images, 1);
    QCoreApplication::processEvents();
    w.Shot("native-newsletter");
    const QImage wide = Grab(table);
    EXPECT_EQ(wide.pixelColor(table->width() / 2, 14), QColor(0x16, 0x65, 0x34)) << "the banner's own background";
    w.Resize(1000, 900);  // the narrowest window that still shows the reader beside the list
    QTest::qWait(100);
    ASSERT_TRUE(table->isVisible());
    w.Shot("native-newsletter-narrow");
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << "the table wraps in a narrow pane";
    // A mail is drawn on its own paper whatever the window's theme.
    w.inbox->SetVariant(ThemeVariant::Dark);
    QCoreApplication::processEvents();
    w.Shot("native-newsletter-narrow-dark");
    EXPECT_EQ(Grab(table).pixelColor(3, 3), QColor(Qt::white));
    w.Resize(1360, 900);
    QTest::qWait(100);
    w.Shot("native-newsletter-dark");
    w.inbox->SetVariant(ThemeVariant::Light);

    // The text view and back: the native view is made again from the prepared document.
    w.Part<QAbstractButton>("TextMode")->click();
    EXPECT_FALSE(w.inbox->Reader().NativeView());
    w.Part<QAbstractButton>("TextMode")->click();
    EXPECT_TRUE(dynamic_cast<TableReader*>(w.inbox->Reader().NativeView()));
}

// A picture of width by height pixels in one colour, as a PNG data URL.
std::string PngUrl(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x25, 0x63, 0xEB));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + bytes.toBase64().toStdString();
}

TEST(NativeReader, PicturesBeyondThePixelBudgetRefuseTheControl) {
    App();
    const auto document = [](const std::vector<std::string>& sources) {
        std::string html = "<p>Deux photos</p>";
        for (const std::string& src : sources) html += "<img src=\"" + src + "\">";
        MailDocument doc;
        doc.Html = html;
        return MailHtml(doc, true);
    };
    const std::string big = PngUrl(1000, 1000);
    const MailHtml one = document({big});
    ASSERT_TRUE(one.Table());
    TableReader* single = TableReader::Create(*one.Table(), nullptr);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->Bitmaps(), 1u);
    single->Dispose();
    EXPECT_EQ(single->Bitmaps(), 0u) << "Dispose frees the bitmaps";
    EXPECT_FALSE(single->widget());
    delete single;

    const MailHtml two = document({big, big});
    ASSERT_TRUE(two.Table()) << "the parser does not look at pixels";
    EXPECT_FALSE(TableReader::Create(*two.Table(), nullptr)) << "the second picture exceeds the budget";

    // A downloaded remote image that is no PNG sends the message to the web view.
    MailDocument remote;
    remote.Html = "<p>Photo</p><img src=\"https://images.example/a.png\" alt=\"A\">";
    const MailHtml placeholder(remote, true);
    ASSERT_TRUE(placeholder.Table());
    const TableReader::Images jpeg = {{0, "data:image/jpeg;base64,/9j/4AAQ"}};
    EXPECT_FALSE(TableReader::Create(*placeholder.Table(), &jpeg));
    const TableReader::Images png = {{0, PngUrl(20, 10)}};
    TableReader* downloaded = TableReader::Create(*placeholder.Table(), &png);
    ASSERT_TRUE(downloaded);
    EXPECT_TRUE(downloaded->findChildren<QLabel*>(QStringLiteral("pictureAlt")).isEmpty()) << "the picture, not its text";
    delete downloaded;
}

TEST(NativeReader, FromLayoutPlacesTextBoxesAndPictures) {
    App();
    const std::string layout = R"({"width":400,"height":300,"items":[)"
                               R"({"x":0,"y":0,"w":400,"h":60,"fill":"#254b86"},)"
                               R"({"x":10,"y":70,"w":200,"h":40,"fill":null,"border":1,"stroke":"#d9e1ed"},)"
                               R"({"x":12,"y":20,"w":90,"h":16,"text":"Récapitulatif\nde commande","dy":20,"size":14,"ink":"#ffffff","bold":true,"italic":false,"line":false},)"
                               R"({"x":300,"y":200,"w":40,"h":20,"png":")" + PngUrl(40, 20) + R"(","alt":"Logo"}]})";
    TableReader* page = TableReader::FromLayout(layout, 401);
    ASSERT_TRUE(page);
    page->resize(401, 300);
    page->show();
    QCoreApplication::processEvents();
    const QImage picture = Grab(page);
    EXPECT_EQ(picture.pixelColor(200, 5), QColor(0x25, 0x4b, 0x86));
    EXPECT_EQ(picture.pixelColor(10, 90), QColor(0xd9, 0xe1, 0xed)) << "the frame's stroke";
    EXPECT_EQ(picture.pixelColor(100, 90), QColor(Qt::white)) << "a box without fill";
    EXPECT_EQ(picture.pixelColor(320, 210), QColor(0x25, 0x63, 0xEB)) << "the picture";
    const QList<QTextEdit*> texts = page->findChildren<QTextEdit*>();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts[0]->toPlainText(), QStringLiteral("Récapitulatif\nde commande"));
    EXPECT_EQ(texts[0]->geometry().top(), 20);
    EXPECT_EQ(texts[0]->geometry().height(), 40) << "two lines of 20";
    EXPECT_EQ(page->Bitmaps(), 1u);
    delete page;

    EXPECT_FALSE(TableReader::FromLayout(layout, 404)) << "measured 4 narrower than the page shown";
    EXPECT_THROW(TableReader::FromLayout(R"({"width":400,"height":300,"items":[{"x":0,"y":0,"w":9,"h":9,"png":"data:image/png;base64,AAAA","alt":null}]})", 400),
                 InvalidDataException);
}

// The frame of the web view, for input as the reader gives it.
QWidget* FrameInput(NativeWindow& w) {
    ReaderFrame* frame = w.inbox->Reader().Frame();
    return frame && frame->View() ? frame->View()->focusProxy() : nullptr;
}

TEST(NativeReader, StillPagesAreCapturedAndRedrawnWhenResized) {
    const std::string user = "focus@example.test";
    // A link keeps the invoice out of the table form; the capture takes it as drawn, skipping the
    // placeholder of a remote picture not downloaded.
    const std::string link = "<p>Suivre le colis : <a href=\"https://boutique.example/suivi\">suivi</a></p>"
                             "<img src=\"https://boutique.example/banniere.png\" alt=\"Soldes\">";
    NativeWindow w(user, {Invoice(user, "Facture", link), Invoice(user, "Native", ""),
                          Invoice(user, "Serif", link + "<p style=\"font-family:Georgia,serif\">Conditions</p>")});
    ASSERT_TRUE(w.Started());

    // The sample invoice itself has a table form.
    w.Open("Native");
    ASSERT_TRUE(w.Ready());
    EXPECT_TRUE(dynamic_cast<TableReader*>(w.inbox->Reader().NativeView()));
    w.Shot("native-invoice-table");

    w.Open("Facture");
    ASSERT_TRUE(w.Ready());
    ASSERT_TRUE(w.inbox->Reader().Frame()) << "a link: the web view";
    const auto written = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().NativeView() != nullptr; }, 30'000));
    EXPECT_GE(std::chrono::steady_clock::now() - written, std::chrono::milliseconds(1900));
    EXPECT_FALSE(w.inbox->Reader().Frame()) << "the web view is released";
    auto* copy = dynamic_cast<TableReader*>(w.inbox->Reader().NativeView());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->findChild<QWidget*>(QStringLiteral("pageCanvas")));
    EXPECT_TRUE(w.NativeText().contains(QStringLiteral("Récapitulatif de commande")));
    EXPECT_TRUE(w.NativeText().contains(QStringLiteral("85 CHF")));
    EXPECT_EQ(copy->Bitmaps(), 1u) << "the logo as drawn";
    QCoreApplication::processEvents();
    w.Shot("native-invoice-captured");

    // One unit narrower keeps the copy; two more redraw the message (a new web view, then a new copy).
    const int before = w.Part("Web")->width();
    w.Resize(w.inbox->width() - 1, w.inbox->height());
    QCoreApplication::processEvents();
    ASSERT_EQ(w.Part("Web")->width(), before - 1) << "the reader takes the window's change";
    QTest::qWait(600);
    EXPECT_EQ(w.inbox->Reader().NativeView(), copy);
    w.Resize(w.inbox->width() - 2, w.inbox->height());
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().Frame() != nullptr; }, 10'000)) << "drawn again in a web view";
    EXPECT_FALSE(w.inbox->Reader().NativeView());
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Reader().NativeView() != nullptr; }, 30'000)) << "and captured again";

    // Outside the rules (a serif paragraph): the web view stays.
    w.Open("Serif");
    ASSERT_TRUE(w.Ready());
    ASSERT_TRUE(w.inbox->Reader().Frame());
    QTest::qWait(3'000);
    EXPECT_TRUE(w.inbox->Reader().Frame());
    EXPECT_FALSE(w.inbox->Reader().NativeView());

    // While a search term is highlighted the page stays in the web view.
    w.inbox->setProperty("SearchHighlight", QStringLiteral("CHF"));
    w.Open("Facture");
    ASSERT_TRUE(w.Ready());
    QTest::qWait(3'000);
    EXPECT_TRUE(w.inbox->Reader().Frame());
    EXPECT_FALSE(w.inbox->Reader().NativeView());
    w.inbox->setProperty("SearchHighlight", QString());
}

TEST(NativeReader, APageWhoseImagesAreLoadingIsNotCaptured) {
    const std::string user = "loading@example.test";
    const std::string link = "<p>Suivre le colis : <a href=\"https://boutique.example/suivi\">suivi</a></p>"
                             "<img src=\"https://boutique.example/banniere.png\" alt=\"Soldes\">";
    NativeWindow w(user, {Invoice(user, "Attente", link)});
    ASSERT_TRUE(w.Started());
    // A download that runs until it is called off.
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    w.inbox->Images().loadImages = [started, ended](const MailHtml&, const AccountCache*, int, std::stop_token token) {
        *started = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (!token.stop_requested() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        *ended = true;
        return ImageBatch{};
    };
    w.Open("Attente");
    ASSERT_TRUE(w.Ready());
    ASSERT_TRUE(w.inbox->Reader().Frame());
    w.inbox->Images().ShowImages();
    ASSERT_TRUE(w.inbox->Images().ImagesLoading());
    ASSERT_TRUE(WaitUntil([&] { return started->load(); }));
    QTest::qWait(3'000);
    EXPECT_TRUE(w.inbox->Reader().Frame()) << "the page stays in the web view while its images load";
    EXPECT_FALSE(w.inbox->Reader().NativeView());
    w.inbox->Images().ForgetImages();
    EXPECT_TRUE(WaitUntil([&] { return ended->load(); })) << "the download is called off";
}

TEST(NativeReader, ASelectionOrAScrollKeepsTheWebView) {
    const std::string user = "shots@example.test";
    const std::string link = "<p>Suivre le colis : <a href=\"https://boutique.example/suivi\">suivi</a></p>";
    NativeWindow w(user, {Invoice(user, "Choisie", link), Invoice(user, "Longue", link + std::string(
                                                                                     "<p>Conditions de vente.</p>") +
                                                                                     "<p>Retours sous 30 jours.</p>")});
    ASSERT_TRUE(w.Started());
    w.Resize(1360, 520);  // the long one scrolls in its frame

    w.Open("Choisie");
    ASSERT_TRUE(w.Ready());
    QWidget* input = FrameInput(w);
    ASSERT_TRUE(input);
    // Drag over the heading, then leave the frame: the selection stays, the focus goes.
    QTest::qWait(400);  // the page is drawn before it takes input
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, input->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(input, &event);
    };
    send(QEvent::MouseButtonPress, QPointF(12, 100), Qt::LeftButton);
    for (int x = 20; x <= 300; x += 20) {
        QTest::qWait(10);
        send(QEvent::MouseMove, QPointF(x, 104), Qt::LeftButton);
    }
    send(QEvent::MouseButtonRelease, QPointF(300, 104), Qt::NoButton);
    w.Rows()->setFocus();
    QTest::qWait(3'000);
    EXPECT_TRUE(w.inbox->Reader().Frame()) << "a selection keeps the web view";
    EXPECT_FALSE(w.inbox->Reader().NativeView());

    w.Open("Longue");
    ASSERT_TRUE(w.Ready());
    input = FrameInput(w);
    ASSERT_TRUE(input);
    QTest::qWait(400);  // the page is drawn before it takes input
    const QPointF at(200, 100);
    for (int i = 0; i < 3; ++i) {
        QWheelEvent wheel(at, input->mapToGlobal(at), QPoint(0, -120), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(input, &wheel);
        QTest::qWait(20);
    }
    w.Rows()->setFocus();
    QTest::qWait(3'000);
    EXPECT_TRUE(w.inbox->Reader().Frame()) << "a scrolled page keeps the web view";
    EXPECT_FALSE(w.inbox->Reader().NativeView());
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// The demonstration without a profile: the "Html" button draws the open sample natively (its flow
// form, a table with "--rich-html", the sample invoice with "--invoice-html") and goes back to its text.
TEST(NativeReader, TheDemonstrationDrawsItsSamplesNatively) {
    for (const auto& [option, table] : std::vector<std::pair<std::string, bool>>{
             {"--light", false}, {"--rich-html", true}, {"--invoice-html", true}}) {
        testing::LiveWindow w;
        Inbox& inbox = w.Make({"--view", "12", option});
        ASSERT_TRUE(w.Start(false)) << option;
        ASSERT_FALSE(inbox.StoreBound());
        // "--view 12" opens the message page once the first frame is drawn; the page change clears the reader.
        ASSERT_TRUE(WaitUntil([&] { return inbox.List().ReaderMessage().has_value() && inbox.Page() == pages::kMessage; }))
            << option;
        auto* button = inbox.Layout().Part<QAbstractButton>("Html");
        ASSERT_TRUE(button);
        button->click();
        ASSERT_TRUE(WaitUntil([&] { return inbox.Reader().DocumentReady(); })) << option;
        ASSERT_TRUE(inbox.Reader().NativeView()) << option;
        EXPECT_EQ(dynamic_cast<TableReader*>(inbox.Reader().NativeView()) != nullptr, table) << option;
        EXPECT_FALSE(inbox.Reader().Frame());
        EXPECT_EQ(button->toolTip(), QStringLiteral("Voir le texte"));
        QCoreApplication::processEvents();
        QImage shot(inbox.size(), QImage::Format_ARGB32);
        inbox.render(&shot);
        if (const char* dir = std::getenv("TARNWICK_SHOTS")) shot.save(QString::fromStdString(std::string(dir) + "/demo" + option + ".png"));
        button->click();
        EXPECT_FALSE(inbox.Reader().NativeView());
        EXPECT_TRUE(inbox.Layout().Part("Body")->isVisible());
        EXPECT_EQ(button->toolTip(), QStringLiteral("Voir le HTML"));
    }
}

}  // namespace
}  // namespace tarnwick
