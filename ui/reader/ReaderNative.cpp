// The reader's native views: the flow text or table reader a document's native form gives, and the
// native copy of a still web page that replaces the web view.
#include <QApplication>
#include <QGridLayout>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <cstdlib>

#include "diagnostics/DiagnosticLog.h"
#include "layout/Skeleton.h"
#include "reader/FlowView.h"
#include "reader/InboxReader.h"
#include "reader/MailHtml.h"
#include "reader/ReaderFrame.h"
#include "reader/StaticCapture.h"
#include "reader/TableReader.h"
#include "reader/InboxImages.h"
#include "shell/WindowServices.h"

namespace tarnwick {

namespace {

// The scroller of a flow document: its text block with a margin of 10, on white.
QWidget* FlowPage(const FlowMail& flow, NativeMatches* matches) {
    TableMail::Style style;
    style.FontSize = flow.FontSize;
    style.LineHeight = flow.LineHeight;
    style.Color = flow.Color;
    auto* scroller = new QScrollArea;
    scroller->setObjectName(QStringLiteral("flowView"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(FlowText(flow, style, matches));
    layout->addStretch(1);
    TableReader::SetPage(scroller, page);
    return scroller;
}

// Calls back once the watched widget's size has moved away from the remembered one by the redraw step.
class ResizeWatch : public QObject {
public:
    ResizeWatch(QWidget* watched, QSize remembered, std::function<void()> moved)
        : QObject(watched), remembered_(remembered), moved_(std::move(moved)) {
        watched->installEventFilter(this);
    }
    static bool Moved(QSize now, QSize remembered) {
        return std::abs(now.width() - remembered.width()) >= InboxReader::RedrawStep ||
               std::abs(now.height() - remembered.height()) >= InboxReader::RedrawStep;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && Moved(static_cast<QWidget*>(watched)->size(), remembered_) && moved_)
            moved_();
        return false;
    }

private:
    QSize remembered_;
    std::function<void()> moved_;
};

}  // namespace

bool InboxReader::TryFlow(const std::shared_ptr<const MailHtml>& html) {
    const QString term = window_.Surface().window()->property("SearchHighlight").toString();
    std::unique_ptr<NativeMatches> matches = term.isEmpty() ? nullptr : std::make_unique<NativeMatches>(term);
    QWidget* control = nullptr;
    if (const std::shared_ptr<const FlowMail>& flow = html->Flow()) {
        control = FlowPage(*flow, matches.get());
    } else if (const std::shared_ptr<const TableMail>& table = html->Table()) {
        // Remote pictures show their alternative text until the message's images are downloaded.
        const std::optional<TableReader::Images>& images = Images().ReaderImages();
        control = TableReader::Create(*table, images ? &*images : nullptr, matches.get());
        if (!control) return false;
    } else {
        return false;
    }
    if (matches && matches->Capped()) {
        // Too many occurrences to number natively: the web view shows them all.
        matches.reset();
        if (auto* reader = dynamic_cast<TableReader*>(control)) reader->Dispose();
        delete control;
        return false;
    }
    ++generation_;
    matches_ = std::move(matches);
    // An earlier web view is dropped, not blanked: the next web document makes a new one.
    DropFrame();
    if (ReaderFrame* waiting = pending_.data()) waiting->deleteLater();
    pending_.clear();
    ShowNative(control);
    documentReady_ = true;
    return true;
}

void InboxReader::ShowNative(QWidget* control) {
    DisposeNative();
    QWidget* host = window_.Layout().Part("Web");
    if (!host) {
        delete control;
        return;
    }
    control->setParent(host);
    if (auto* grid = qobject_cast<QGridLayout*>(host->layout()))
        grid->addWidget(control, 0, 0);
    else if (host->layout())
        host->layout()->addWidget(control);
    control->show();
    native_ = control;
}

void InboxReader::DisposeNative() {
    QWidget* control = native_.data();
    native_.clear();
    if (!control) return;
    if (auto* table = dynamic_cast<TableReader*>(control)) table->Dispose();
    control->hide();
    control->deleteLater();
}

bool InboxReader::StaticPageCurrent(ReaderFrame* frame, std::uint64_t generation) {
    WindowServices& w = window_;
    QWebEngineView* view = frame ? frame->View() : nullptr;
    // A page with highlighted search terms stays in the web view.
    return generation == generation_ && frame == frame_.data() && view && view->isVisible() && DocumentView() &&
           documentReady_ && w.Surface().window()->property("SearchHighlight").toString().isEmpty();
}

void InboxReader::ReleaseStaticPage(ReaderFrame* written, std::uint64_t generation) {
    QPointer<ReaderFrame> frame(written);
    const auto focused = [frame] {
        const QWidget* focus = QApplication::focusWidget();
        QWebEngineView* view = frame ? frame->View() : nullptr;
        return view && focus && (focus == view || view->isAncestorOf(focus));
    };
    QTimer::singleShot(StaticPageDelayMs, &window_.Surface(), [this, frame, generation, focused] {
        // A running image download draws the page again when it ends: nothing to keep still yet.
        if (!frame || !StaticPageCurrent(frame, generation) || focused() || Images().ImagesLoading()) return;
        const QSize remembered = frame->View()->size();
        StaticCapture::Run(frame, [this, frame, generation, focused, remembered](const QString& result) {
            if (!frame || !StaticPageCurrent(frame, generation) || focused() || frame->View()->size() != remembered ||
                result.size() < StaticCapture::kMinResult || result.size() > StaticCapture::kMaxResult)
                return;
            try {
                const std::string json = result.toStdString();
                TableReader* copy = TableReader::FromLayout(json, remembered.width());
                if (!copy) return;
                if (!StaticPageCurrent(frame, generation)) {
                    copy->Dispose();
                    delete copy;
                    return;
                }
                ++generation_;
                DropFrame();  // the web view is released
                ShowNative(copy);
                documentReady_ = true;
                QPointer<QWidget> shown(copy);
                new ResizeWatch(copy, remembered, [this, shown, remembered] {
                    QTimer::singleShot(200, &window_.Surface(), [this, shown, remembered] {
                        if (!shown || shown != native_ || !DocumentView() ||
                            !ResizeWatch::Moved(shown->size(), remembered))
                            return;
                        DisplayDocument();
                    });
                });
            } catch (...) {
                if (StaticPageCurrent(frame, generation))
                    window_.Log().Diagnostic("reader.layout", std::current_exception());
            }
        });
    });
}

}  // namespace tarnwick
