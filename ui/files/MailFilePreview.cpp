// The preview overlay of the mail files page: opening and closing it, and the view of one text or image.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "base/Errors.h"
#include "diagnostics/DiagnosticLog.h"
#include "files/InboxMailFiles.h"
#include "files/MailFileRows.h"
#include "files/PreviewImage.h"
#include "mail/MailFileServer.h"
#include "mail/MailTransport.h"
#include "shell/Background.h"
#include "shell/PageRouter.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "store/AttachmentPreview.h"

namespace tarnwick {
namespace {

// Builds the view of one attachment and fills it in stages. The header and a waiting bar come
// first; from the event loop a worker then reads the file, and its text is shown directly, while
// image bytes go to a second worker for decoding. The callbacks share one PreviewState and end by
// replacing the body with the text, the picture or a message. A time limit and the removal of the
// view both request a stop through that state.
QWidget* Holder() {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return holder;
}

// The state of one preview view: closed once it left the tree, cancelled by its time limit too.
struct PreviewState {
    // After closed is set, no callback may touch the widgets. Ended means the body has its final
    // content, so the time limit must leave it alone.
    bool closed = false, ended = false;
    std::stop_source stop;
    std::unique_ptr<WaitTimer> limit;
    QPointer<QWidget> body, actions;
};

}  // namespace

// Returns at once with a view that is still waiting, for the caller to place in a tree. The work
// keeps its own copy of the file and a share of the store, so the arguments need not outlive the
// call.
QWidget* InboxMailFiles::PreviewMailFile(const std::shared_ptr<AccountCache>& store, const MailFile& file,
                                         std::function<void()> close) {
    WindowServices& w = window_;
    auto state = std::make_shared<PreviewState>();
    const QString name = MailFileRows::Name(w, file);

    QAbstractButton* back = w.Symbol("back", w.T("Retour"), std::move(close));
    back->setObjectName("CloseAttachmentPreview");
    QLabel* title = MailFileRows::OneLine(w, name, QFont::DemiBold, "Ink", 16);
    title->setObjectName("AttachmentTitle");
    // The save button does not wait for the read, so it is there also when no preview can be
    // shown. A picture later adds its zoom button to this row.
    QWidget* actions = w.Line({SaveAttachmentButton(store, file)}, 8);
    state->actions = actions;
    QWidget* header = w.Columns("Auto,*,Auto", {back, title, actions}, 12);

    auto* waiting = new QProgressBar;
    waiting->setRange(0, 0);
    waiting->setTextVisible(false);
    waiting->setFixedSize(180, 4);
    QLabel* loading = w.Txt(w.T("Chargement…"), false, "Ink", 14);
    loading->setAlignment(Qt::AlignCenter);
    QWidget* body = Holder();
    body->layout()->addWidget(w.Mid(w.Stack({loading, w.Mid(waiting)}, 10)));
    state->body = body;
    QWidget* paper = w.Box(body, "Paper", true, 0, 12);

    auto* root = new QWidget;
    root->setObjectName("AttachmentPreviewView");
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(header);
    layout->addWidget(paper, 1);

    // Ends the preview with a line of text. Like the next lambda it is copied into callbacks that
    // run after this method has returned, so it captures by value.
    const auto message = [this, state](const QString& text) {
        if (state->closed || !state->body) return;
        state->ended = true;
        QLabel* label = window_.Txt(text, false, "Ink", 14);
        label->setAlignment(Qt::AlignCenter);
        label->setObjectName("AttachmentMessage");
        MailFileRows::Replace(state->body, label);
    };
    const auto unavailable = [this, message] { message(window_.T("Aperçu indisponible")); };

    // The text is shown here because the read callback drops a result that comes after the stop.
    // If the preview has already ended, its content stays.
    state->limit = clock->Start(kPreviewLimit, root, [state, unavailable] {
        state->stop.request_stop();
        if (!state->ended) unavailable();
    });
    QObject::connect(root, &QObject::destroyed, [state] {
        state->closed = true;
        state->stop.request_stop();
        // The state owns the timer, and the timer's callback was given the state; the reset
        // separates the two.
        state->limit.reset();
    });

    // The caller places and shows the view only after this method returns, so the focus and the
    // read wait for the next turn of the event loop. If the root is deleted before that, none of
    // this runs.
    QTimer::singleShot(0, root, [this, root, back, state, store, file, name, message, unavailable] {
        if (state->closed) return;
        back->setFocus(Qt::OtherFocusReason);
        std::shared_ptr<MailTransport> transport = FileTransport(file);
        // A local file needs no connection. For other files a missing one means the account cannot
        // be used now, so the message names that cause instead of a failed preview.
        if (!file.Local && !transport) return message(window_.T("Reconnectez ce compte avant de continuer."));
        RunInBackground<AttachmentPreview>(
            root,
            [store, file, transport, token = state->stop.get_token()] {
                // Made on the worker and used only there, over the transport that the captured
                // pointer keeps alive. For a file without a transport, Read gets null.
                std::optional<MailFileServer> server;
                if (transport) server.emplace(*transport);
                return AttachmentPreview::Read(*store, file, server ? &*server : nullptr, token);
            },
            [this, root, state, name, message, unavailable](AttachmentPreview preview) {
                if (state->closed || state->stop.stop_requested() || !state->body) return;
                if (preview.Text) {
                    // Text that is set but empty is a file that was read and has nothing to show.
                    // Text that is not set leads on to the image below.
                    if (preview.Text->empty()) return message(window_.T("Fichier vide."));
                    state->ended = true;
                    auto* text = new QPlainTextEdit(QString::fromStdString(*preview.Text));
                    text->setObjectName("AttachmentText");
                    // Must come before the next line: in Qt, setReadOnly resets the interaction
                    // flags, and selection by keyboard would be lost.
                    text->setReadOnly(true);
                    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
                    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
                    text->setFrameShape(QFrame::NoFrame);
                    QFont f = text->font();
                    f.setPixelSize(15);
                    text->setFont(f);
                    text->setStyleSheet("QPlainTextEdit { background: transparent; color: " +
                                        window_.Paint("Ink").name(QColor::HexArgb) + "; padding: 14px; }");
                    return MailFileRows::Replace(state->body, text);
                }
                // The bytes passed the image check inside Read; only then are they decoded, on a worker.
                RunInBackground<QImage>(
                    root,
                    [bytes = preview.Image] {
                        // A QImage, unlike a QPixmap, may be made outside the UI thread; the
                        // widget that shows it is created in the callback.
                        QImage image;
                        // Missing bytes and bytes that do not decode take the same way: the
                        // exception reaches the failure callback, which shows the unavailable
                        // text.
                        if (!bytes || !image.loadFromData(bytes->data(), static_cast<int>(bytes->size())))
                            throw InvalidDataException();
                        return image;
                    },
                    [this, state, name](QImage image) {
                        if (state->closed || !state->body || !state->actions) return;
                        state->ended = true;
                        auto* picture = new PreviewImage(std::move(image));
                        picture->setObjectName("AttachmentImage");
                        picture->setAccessibleName(name);
                        WindowServices& w = window_;
                        QScrollArea* scroller = w.Scroll(picture);
                        scroller->setObjectName("AttachmentScroller");
                        scroller->setAlignment(Qt::AlignCenter);
                        // Holds only the icon, so that fit can swap it while the button around it
                        // stays.
                        QWidget* glyph = Holder();
                        QWidget* box = w.Box(glyph, "Side", false, 8, 22);
                        QAbstractButton* zoom = w.Tap(box, {});
                        zoom->setObjectName("AttachmentZoom");
                        // Sets everything that depends on the mode in one place. At actual size
                        // the scroll area leaves the picture its own size and shows bars as
                        // needed. When fitted, it resizes the picture to the viewport, with the
                        // bars off so that they take no room from it.
                        const auto fit = [this, picture, scroller, zoom, glyph](bool actual) {
                            picture->SetActual(actual);
                            scroller->setWidgetResizable(!actual);
                            const Qt::ScrollBarPolicy bars = actual ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
                            scroller->setHorizontalScrollBarPolicy(bars);
                            scroller->setVerticalScrollBarPolicy(bars);
                            // Tip and icon name what the next click does, not the present mode: a
                            // fitted picture offers its actual size.
                            const QString tip = window_.T(actual ? "Ajuster à la fenêtre" : "Taille réelle");
                            zoom->setToolTip(tip);
                            zoom->setAccessibleName(tip);
                            MailFileRows::Replace(glyph, window_.Icon(actual ? "fit" : "zoom", "Ink", 19));
                            scroller->horizontalScrollBar()->setValue(0);
                            scroller->verticalScrollBar()->setValue(0);
                        };
                        // The picture is the context of the connection, so a click can no longer
                        // reach the handler once the picture is deleted.
                        QObject::connect(zoom, &QAbstractButton::clicked, picture,
                                         [picture, fit] { fit(!picture->Actual()); });
                        // Starts fitted. This call also gives the button its first icon, tip and
                        // accessible name, which it lacks until now.
                        fit(false);
                        // Index 0 puts the zoom button before the save button. The cast relies on
                        // the row made by w.Line having a QBoxLayout.
                        static_cast<QBoxLayout*>(state->actions->layout())->insertWidget(0, zoom);
                        MailFileRows::Replace(state->body, scroller);
                    },
                    [this, state, unavailable](std::exception_ptr failure) {
                        window_.Log().Diagnostic("files.preview", failure);
                        if (!state->closed) unavailable();
                    });
            },
            [this, state, unavailable](std::exception_ptr failure) {
                // Logged even when the view is gone; only the message needs a view to appear in.
                window_.Log().Diagnostic("files.preview", failure);
                if (!state->closed) unavailable();
            });
    });
    return root;
}

}  // namespace tarnwick
