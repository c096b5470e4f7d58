/*
 * Brings files and photos into a mail draft from the picker, a drop or the clipboard, and shows
 * the attached ones as rows. Picked, dropped and pasted files meet in AttachFiles, which reads
 * them on the thread pool and then, back at the widgets, puts photos into the text or appends to
 * the draft's Files; a pasted bitmap is encoded first and goes straight to InsertPhoto. The draft
 * carries the shared state: AddingFiles and PasteToken keep a second run from starting, and Busy
 * blocks edits. Answers arrive late, so callbacks check again that draft, page and widgets are
 * still there before they touch them.
 */
#include "composer/ComposerFiles.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTextBlock>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "base/Errors.h"
#include "composer/InboxComposer.h"
#include "composer/MessageEditor.h"
#include "shell/Background.h"
#include "shell/DesktopDialogs.h"
#include "shell/PageNumbers.h"
#include "shell/WindowServices.h"

namespace tarnwick {
namespace {

// Bytes read from a file at a time; between two chunks the reader looks at the stop request and at
// the remaining budget, so neither waits for the end of a large file.
constexpr qint64 kChunk = 65'536;

// Wraps the bytes without copying them, so the Bytes must outlive the returned array and whatever
// reads from it.
QByteArray View(const Bytes& bytes) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// The storage files among dropped or pasted items (folders and remote items are left out).
QStringList LocalFiles(const QMimeData* data) {
    QStringList files;
    // Order and duplicates stay as offered. An empty result means that nothing usable was among
    // the items, which callers report to the user.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) files << url.toLocalFile();
    return files;
}

// Pointer handling of the body's photos: selecting one, and resizing it by its lower right handle.
class PhotoPointer : public QObject {
public:
    // The box becomes the parent, so the raw box_ pointer holds for this object's whole life.
    // Mouse events of a scrolling text widget arrive at its viewport, hence the filter there;
    // tracking delivers moves without a pressed button, which the cursor change over a handle
    // needs.
    PhotoPointer(std::shared_ptr<LetterDraft> draft, ComposeTextBox* box, std::function<void(LetterDraft&)> changed,
                 std::function<void(const std::shared_ptr<LetterDraft>&)> protect)
        : QObject(box), draft_(std::move(draft)), box_(box), changed_(std::move(changed)), protect_(std::move(protect)) {
        box->viewport()->installEventFilter(this);
        box->viewport()->setMouseTracking(true);
    }

protected:
    // Returning true keeps the event from the text box, false lets it do its usual work such as
    // placing the caret or selecting text.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress: return Press(static_cast<QMouseEvent*>(event));
        case QEvent::MouseMove: return Move(static_cast<QMouseEvent*>(event));
        case QEvent::MouseButtonRelease:
            // A release belongs to the text box unless a resize is running. protect_ is called
            // here once per drag, while changed_ runs at each new width in Move.
            if (!resizing_) return false;
            resizing_.reset();
            protect_(draft_);
            return true;
        // Losing the mouse grab ends the drag, so later moves no longer alter the width; the width
        // reached so far stays.
        case QEvent::UngrabMouse: resizing_.reset(); return false;
        default: return false;
        }
    }

private:
    // A position of -1 means that no photo lies under the point; rect is in viewport coordinates,
    // like the mouse positions it is compared with.
    struct Found {
        int position = -1;
        bool handle = false;
        QRectF rect;
    };

    Found Hit(QPointF point) const {
        Found found;
        if (!box_->presenter) return found;
        const QString text = box_->Text();
        for (const auto& [position, rect] : box_->presenter->photoRects) {
            // A rectangle counts only while its position still holds a character that Photos knows
            // as a marker, so a rectangle left over from earlier text is passed over.
            if (position >= text.size() || !draft_->Photos.contains(text[position].unicode())) continue;
            if (point.x() < rect.left() || point.x() > rect.right() || point.y() < rect.top() || point.y() > rect.bottom())
                continue;
            found.position = position;
            found.rect = rect;
            // The handle is the 18 pixel square in the lower right corner: for a photo whose right
            // edge is at 320 and bottom at 240, points from (302, 222) on grab it.
            found.handle = point.x() >= rect.right() - 18 && point.y() >= rect.bottom() - 18;
            break;
        }
        return found;
    }

    bool Press(QMouseEvent* e) {
        // A busy draft's photos can be neither selected nor resized; the press then goes on to the
        // text box as on plain text.
        if (draft_->Busy || e->button() != Qt::LeftButton) return false;
        const Found found = Hit(e->position());
        if (found.position < 0) return false;
        box_->setFocus();
        if (found.handle) {
            // The marker character is remembered rather than the position, so the drag stays with
            // its photo even if text before it changes.
            resizing_ = box_->Text()[found.position].unicode();
            startX_ = e->position().x();
            startWidth_ = found.rect.width();
        } else {
            // A photo is a single marker character in the text, so selecting one character selects
            // the whole photo.
            box_->Select(found.position, found.position + 1);
        }
        return true;
    }

    bool Move(QMouseEvent* e) {
        if (resizing_) {
            const auto photo = draft_->Photos.find(*resizing_);
            // The photo left the draft during the drag: the moves are still swallowed, so that
            // they don't turn into a text selection.
            if (photo == draft_->Photos.end()) return true;
            // Leaves 36 pixels beside the photo, within 48 to 1200: a box 640 wide allows 604. The
            // lower bound of 48 also keeps the next clamp valid in a very narrow box, where the
            // upper limit would otherwise fall below the minimum.
            const double upper = std::clamp(box_->width() - 36.0, 48.0, 1200.0);
            // Measured from the start of the drag and not from the last move, so rounding doesn't
            // add up: a photo 320 wide, grabbed at x 300 and dragged to 350, becomes 370.
            const double width = std::clamp(startWidth_ + (e->position().x() - startX_), 48.0, upper);
            InlinePhoto resized = photo->second;
            resized.Width = static_cast<int>(width);
            // Widths are whole pixels, so moves that change less, or that run on beyond a limit,
            // cause no new layout and no change report.
            if (resized.Width != photo->second.Width) {
                photo->second = resized;
                if (box_->presenter) box_->presenter->Relayout();
                changed_(*draft_);
            }
            return true;
        }
        // The cursor is left alone in a draft without photos, and the move still reaches the text
        // box, so that text selection goes on working.
        if (!draft_->Photos.empty()) {
            if (Hit(e->position()).handle) box_->viewport()->setCursor(Qt::SizeFDiagCursor);
            else box_->viewport()->setCursor(Qt::IBeamCursor);
        }
        return false;
    }

    std::shared_ptr<LetterDraft> draft_;
    ComposeTextBox* box_;
    std::function<void(LetterDraft&)> changed_;
    std::function<void(const std::shared_ptr<LetterDraft>&)> protect_;
    std::optional<char16_t> resizing_;
    double startX_ = 0, startWidth_ = 0;
};

// The drop target around the page, with its hint over the content while files are dragged over it.
class DropArea : public QWidget {
public:
    using Dropped = std::function<void(const QStringList& files, QObject* target, QPoint point)>;
    // The layout takes over content and this widget takes over hint, so both go with it.
    DropArea(QWidget* content, std::shared_ptr<LetterDraft> draft, QWidget* hint, Dropped dropped,
             std::function<void()> noFiles)
        : draft_(std::move(draft)), hint_(hint), dropped_(std::move(dropped)), noFiles_(std::move(noFiles)) {
        setObjectName("FileDropArea");
        setAcceptDrops(true);
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(content);
        // The hint stays outside the layout in order to lie over the content; its geometry is
        // therefore set by hand, when it is shown and on each resize while visible.
        hint_->setParent(this);
        hint_->hide();
        hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The fields and the body (its viewport) take drops of their own: files are seen here first.
        for (QWidget* child : content->findChildren<QWidget*>()) child->installEventFilter(this);
        // The area filters its own events too, so a drop on a bare spot takes the same path as one
        // on a child. The children were collected once above: a widget added to the content later
        // isn't watched.
        installEventFilter(this);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        if (hint_->isVisible()) hint_->setGeometry(rect().adjusted(8, 8, -8, -8));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // A drag enter event is a kind of drag move event in Qt, so one cast serves both
            // cases.
            auto* e = static_cast<QDragMoveEvent*>(event);
            // Drags without URLs, such as selected text, stay with the widget under the pointer.
            if (!e->mimeData()->hasUrls()) return false;
            // While files are being added or the draft is busy the drag is refused, yet true is
            // still returned below, so the field underneath can't accept the URLs as text.
            const bool allowed = !draft_->AddingFiles && !draft_->Busy;
            if (allowed) {
                e->setDropAction(Qt::CopyAction);
                e->accept();
            } else {
                e->ignore();
            }
            // Move events come in a stream; the hint is placed and raised only when it isn't
            // showing yet.
            if (allowed && !hint_->isVisible()) {
                hint_->setGeometry(rect().adjusted(8, 8, -8, -8));
                hint_->show();
                hint_->raise();
            } else if (!allowed) {
                hint_->hide();
            }
            return true;
        }
        case QEvent::DragLeave: hint_->hide(); return false;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            if (!e->mimeData()->hasUrls()) return false;
            hint_->hide();
            e->setDropAction(Qt::CopyAction);
            e->accept();
            const QStringList files = LocalFiles(e->mimeData());
            // The drop point is relative to the watched widget, so that widget is handed on along
            // with it for the receiver to convert.
            if (files.isEmpty()) noFiles_();
            else dropped_(files, watched, e->position().toPoint());
            return true;
        }
        default: return false;
        }
    }

private:
    std::shared_ptr<LetterDraft> draft_;
    QWidget* hint_;
    Dropped dropped_;
    std::function<void()> noFiles_;
};

}  // namespace

// Being a child of the surface ties this object's life to the window's. The picker and the
// clipboard reader are set as replaceable functions, and PickFiles and Paste reach the platform
// only through them.
ComposerFiles::ComposerFiles(WindowServices& window, const InboxComposer& composer,
                             std::function<void(LetterDraft&)> changed,
                             std::function<void(const std::shared_ptr<LetterDraft>&)> protect)
    : QObject(&window.Surface()),
      window_(window),
      surface_(window.Surface()),
      composer_(composer),
      changed_(std::move(changed)),
      protect_(std::move(protect)) {
    chooseFiles = [this](const QString& title, bool photosOnly) -> std::optional<QStringList> {
        // The picker is modal: on a platform that shows nothing ("offscreen", "minimal"), without a
        // screen or over a window not on screen, nobody could ever answer it.
        const QString platform = QGuiApplication::platformName();
        QWidget* top = surface_.window();
        // No value means that the picker can't be shown, which PickFiles reports; an empty list
        // means that nothing was chosen, which it passes over silently.
        if (QGuiApplication::primaryScreen() == nullptr || platform == QStringLiteral("offscreen") ||
            platform == QStringLiteral("minimal") || !top->isVisible())
            return std::nullopt;
        const QString filter =
            photosOnly ? window_.T("Images") + QStringLiteral(" (*.png *.jpg *.jpeg *.webp *.gif *.bmp)") : QString();
        return DesktopDialogs::OpenFiles(top, title, filter, window_.Language());
    };
    readClipboard = [this](std::function<void(ClipboardContent)> done) {
        // The answer comes in a later turn of the event loop, after the caller has finished its
        // own work, and is dropped if this object is gone by then.
        QTimer::singleShot(0, this, [this, done = std::move(done)] {
            done(Offered(window_.Clipboard()));
        });
    };
}

// Fills in one kind of content at most, tried in the order files, bitmap, text; null data gives an
// empty content, which Paste ends without a word.
ClipboardContent ComposerFiles::Offered(const QMimeData* data) {
    ClipboardContent content;
    if (data == nullptr) return content;
    // Links copied with their text (a browser's address) paste as text; file items as files.
    const QList<QUrl> urls = data->urls();
    const bool fileItems = std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
    // A web link with its text has no local file and has text, so it falls through to the branches
    // below. A web link without text counts as offered files with an empty list, and Paste then
    // asks for files.
    if (data->hasUrls() && (fileItems || !data->hasText())) {
        content.OffersFiles = true;
        content.Files = LocalFiles(data);
    } else if (data->hasImage()) {
        content.Bitmap = qvariant_cast<QImage>(data->imageData());
    } else if (data->hasText()) {
        content.Text = data->text();
    }
    return content;
}

// Units step at 1024 and decimals follow the locale: 1023 gives "1023 B", 1536 gives 1.5 KB and
// 1'572'864 gives 1.5 MB.
QString ComposerFiles::SizeText(std::int64_t bytes) {
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    const QLocale locale;
    if (bytes >= 1'048'576) return locale.toString(static_cast<double>(bytes) / 1'048'576.0, 'f', 1) + QStringLiteral(" MB");
    return locale.toString(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

// The width at which the photo is at most 320 high, held within 48 to 480. A 4000 by 3000 photo
// gives 4000 * 320 / 3000, so 426; 2000 by 500 gives 1280, cut to 480; 20 by 20 is widened to 48.
// A height of zero is taken as 1 to avoid dividing by it.
int ComposerFiles::InsertWidth(int width, int height) {
    const double w = std::min<double>(width, static_cast<double>(width) * 320.0 / std::max(1, height));
    return std::clamp(static_cast<int>(w), 48, 480);
}

// Tells whether an answer for this draft may still touch the page: the draft is the one being
// composed, the compose page is showing, nothing holds the draft as busy, and the panel lives in
// this window. Callers with a QPointer pass null once the panel is gone, which gives false.
bool ComposerFiles::Current(const std::shared_ptr<LetterDraft>& draft, QWidget* panel) const {
    return draft && draft == composer_.CurrentDraft() && window_.Page() == pages::kCompose && !draft->Busy && panel &&
           panel->window() == surface_.window();
}

void ComposerFiles::Refresh(const std::shared_ptr<LetterDraft>& draft, QWidget* panel) {
    // The rows come first because the fit below measures them; only the nearest scroll area around
    // the panel is fitted.
    ShowFiles(draft, panel);
    for (QWidget* up = panel->parentWidget(); up; up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            FitFilesArea(area);
            break;
        }
}

namespace {

// The height of the area's rows up to kFilesHeight in whole rows (the first always).
void FitRows(QScrollArea* area, int limit) {
    QLayout* rows = area->widget() ? area->widget()->layout() : nullptr;
    const int count = rows ? rows->count() : 0;
    // Without rows the area disappears altogether instead of leaving an empty frame.
    area->setVisible(count > 0);
    if (count == 0) return;
    const int frame = 2 * area->frameWidth();
    int height = 0;
    for (int i = 0; i < count; ++i) {
        // A row just added is shown by the next turn of the event loop, and its layout item counts it
        // as empty until then: the row's own hint.
        QWidget* widget = rows->itemAt(i)->widget();
        const int row = (widget ? widget->sizeHint() : rows->itemAt(i)->sizeHint()).height() +
                        (i > 0 ? rows->spacing() : 0);
        // Stops before a row that would be cut off: with rows of 46, no frame and a limit of 150,
        // three rows make 138 and a fourth would make 184, so the rest is reached by scrolling.
        // The first row is exempt, so a tall one still shows.
        if (i > 0 && height + row + frame > limit) break;
        height += row;
    }
    const QMargins margins = rows->contentsMargins();
    area->setFixedHeight(height + margins.top() + margins.bottom() + frame);
}

// Fits the area again whenever its rows' layout changes: a photo's thumbnail arrives from the thread
// pool after its row was made, and rows take their final fonts once shown.
class RowsFit : public QObject {
public:
    explicit RowsFit(QScrollArea* area) : QObject(area), area_(area) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // FitRows sets the height of the area, not of the watched widget, and the event goes on to
        // that widget, whose own layout still has to handle it.
        if (event->type() == QEvent::LayoutRequest && watched == area_->widget()) FitRows(area_, ComposerFiles::kFilesHeight);
        return QObject::eventFilter(watched, event);
    }

private:
    QScrollArea* area_;
};

}  // namespace

void ComposerFiles::FitFilesArea(QScrollArea* area) {
    FitRows(area, kFilesHeight);
    // The property marks an area that already has its RowsFit, so repeated calls through Refresh
    // don't pile up filters that each measure the rows again.
    if (QWidget* panel = area->widget(); panel && !area->property("twkRowsFit").toBool()) {
        area->setProperty("twkRowsFit", true);
        panel->installEventFilter(new RowsFit(area));
    }
}

// Rebuilds all rows from the draft's Files instead of updating them one by one. The panel must
// have a vertical box layout, otherwise nothing happens.
void ComposerFiles::ShowFiles(const std::shared_ptr<LetterDraft>& draft, QWidget* panel) {
    auto* layout = qobject_cast<QVBoxLayout*>(panel->layout());
    if (!layout) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        // A row's own remove button may be running: the row leaves the page now and goes later.
        if (QWidget* row = item->widget()) {
            row->hide();
            row->setParent(nullptr);
            row->deleteLater();
        }
        // takeAt hands the item to the caller, and deleting an item doesn't delete its widget, so
        // the two are released separately.
        delete item;
    }
    layout->setSpacing(0);
    QPointer<QWidget> alive = panel;
    // The remove buttons hold the draft weakly, so rows that linger don't keep it alive.
    std::weak_ptr<LetterDraft> weak = draft;
    for (const tarnwick::Upload& file : draft->Files) {
        auto* holder = new QWidget;
        holder->setObjectName("FileIcon");
        holder->setFixedSize(40, 36);
        auto* holderLayout = new QHBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holderLayout->addWidget(window_.Icon("file", "#48566A", 20), 0, Qt::AlignCenter);
        if (IsPhotoName(file.Name.c_str())) {
            // The rows may be rebuilt before the thumbnail is ready; the pointer then reads null
            // and the image is dropped.
            QPointer<QWidget> target = holder;
            // The worker decodes its own Bytes value, so removing the file from the draft
            // meanwhile doesn't pull the data away under the View.
            const Bytes data = file.Data;
            RunInBackground<QImage>(
                holder,
                [data] {
                    QImage image = QImage::fromData(View(data));
                    // The costly reduction to 80 wide happens on the pool, and only the small
                    // final fit on the UI thread: 400 by 300 becomes 80 by 60 here and 40 by 30 in
                    // the 40 by 36 holder. An image that can't be decoded stays null and the file
                    // icon remains.
                    return image.isNull() ? image : image.scaledToWidth(80, Qt::SmoothTransformation);
                },
                [target](QImage image) {
                    if (!target || image.isNull()) return;
                    QLayout* l = target->layout();
                    while (QLayoutItem* item = l->takeAt(0)) {
                        if (item->widget()) item->widget()->deleteLater();
                        delete item;
                    }
                    auto* thumb = new QLabel;
                    thumb->setObjectName("FileThumbnail");
                    thumb->setPixmap(QPixmap::fromImage(image.scaled(target->size(), Qt::KeepAspectRatio,
                                                                      Qt::SmoothTransformation)));
                    l->addWidget(thumb);
                    l->setAlignment(thumb, Qt::AlignCenter);
                },
                {});
        }
        const QString name = QString::fromStdString(file.Name);
        QLabel* label = window_.Txt(name, true, "#202124", 14);
        label->setObjectName("FileName");
        label->setToolTip(name);
        label->setMinimumWidth(40);
        // With its width hint ignored, a long name can't force the row wider than the panel; the
        // text is cut at 360 pixels and the tooltip keeps it whole.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setText(label->fontMetrics().elidedText(name, Qt::ElideRight, 360));
        QLabel* size = window_.Txt(SizeText(static_cast<std::int64_t>(file.Data.size())), false, "#535F70", 12);
        size->setObjectName("FileSize");
        // Equal only to this very row's file: the same name read twice is two files.
        const Bytes* identity = &file.Data;
        // The row stays white in both themes, and so does its button.
        QWidget* cross = window_.Box(window_.Icon("close", "#384457", 16), "#EDF1F6", false, 8, 16);
        QAbstractButton* remove = window_.Tap(cross, [this, weak, alive, identity] {
            const auto d = weak.lock();
            // The click may come after the draft or panel has gone, or while the draft is busy; in
            // each case the list stays as it is.
            if (!d || d->Busy || !alive) return;
            const auto found = std::find_if(d->Files.begin(), d->Files.end(),
                                            [identity](const tarnwick::Upload& u) { return &u.Data == identity; });
            if (found == d->Files.end()) return;
            d->Files.erase(found);
            changed_(*d);
            protect_(d);
            Refresh(d, alive);
        }, {}, window_.T("Retirer"));
        remove->setObjectName("RemoveAttachment");
        remove->setAccessibleName(window_.T("Retirer"));
        remove->setToolTip(window_.T("Retirer"));

        auto* row = new QFrame;
        row->setObjectName("FileRow");
        row->setStyleSheet(QStringLiteral("QFrame#FileRow { background: #FFFFFF; border: none; border-top: 1px solid #E1E5EA; }"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(8, 5, 8, 5);
        rowLayout->setSpacing(8);
        rowLayout->addWidget(holder);
        rowLayout->addWidget(label, 1);
        rowLayout->addWidget(size);
        rowLayout->addWidget(remove, 0, Qt::AlignVCenter);  // its own height, not the row's
        layout->addWidget(row);
    }
}

// Photos chosen here become ordinary attachments too: photosOnly changes the title and the filter,
// but no text box is passed on. Three outcomes are told apart: an exception and a missing picker
// each give a notice, an empty choice gives none.
void ComposerFiles::PickFiles(const std::shared_ptr<LetterDraft>& draft, QWidget* panel, bool photosOnly) {
    const QString title = window_.T(photosOnly ? "Joindre une photo" : "Joindre des fichiers");
    std::optional<QStringList> chosen;
    try {
        chosen = chooseFiles ? chooseFiles(title, photosOnly) : std::nullopt;
    } catch (const std::exception&) {
        return window_.Tell(window_.T("Transfert interrompu. Sélectionnez à nouveau le fichier pour réessayer.").toStdString());
    }
    if (!chosen) return window_.Tell(window_.T("Sélecteur de fichiers indisponible.").toStdString());
    if (chosen->isEmpty()) return;
    AttachFiles(draft, panel, *chosen, nullptr, 0);
}

// With a text box, photos go into the text at caret and the rest to Files; with a null box
// everything goes to Files.
void ComposerFiles::AttachFiles(const std::shared_ptr<LetterDraft>& draft, QWidget* panel, const QStringList& paths,
                                ComposeTextBox* box, int caret) {
    if (!draft || draft->Busy || !Current(draft, panel)) return;
    // One run at a time per draft: a paste in progress or an earlier batch turns this one away
    // with a notice.
    if (draft->PasteToken || draft->AddingFiles) return window_.Tell(window_.T("Ajout des fichiers…").toStdString());
    // The run holds the draft until it ends, its time runs out or the files' panel goes; the files are read
    // on the thread pool.
    struct Run {
        NoticeRef progress;
        std::stop_source stop;
        // True until the run ends for the first time; the timer, the panel's destruction and the
        // reader's answer compete for that.
        bool held = true;
        QPointer<QTimer> timer;
        QMetaObject::Connection leave;
    };
    auto run = std::make_shared<Run>();
    draft->AddingFiles = true;
    run->progress = window_.EnqueueNotice(window_.T("Ajout des fichiers…").toStdString(), 2);
    const std::string interrupted =
        window_.T("Transfert interrompu. Sélectionnez à nouveau le fichier pour réessayer.").toStdString();
    // Gives the draft back and returns true only to the first caller, so one run yields one
    // closing notice. It holds the draft itself, so AddingFiles is cleared even when the composer
    // has moved on to another draft.
    const auto release = [this, draft, run] {
        if (!std::exchange(run->held, false)) return false;
        draft->AddingFiles = false;
        window_.DismissNotice(run->progress);
        if (run->timer) run->timer->deleteLater();
        QObject::disconnect(run->leave);
        return true;
    };
    const auto interrupt = [this, release, run, interrupted] {
        if (!release()) return;
        // The reader notices the request at its next chunk or file and throws; the failure handler
        // then finds the run released and stays quiet.
        run->stop.request_stop();
        window_.Tell(interrupted);
    };
    run->timer = new QTimer(&surface_);
    run->timer->setSingleShot(true);
    QObject::connect(run->timer, &QTimer::timeout, &surface_, interrupt);
    run->timer->start(addFilesLimitMs);
    run->leave = QObject::connect(panel, &QObject::destroyed, &surface_, interrupt);

    struct Read {
        std::vector<tarnwick::Upload> Results;
        bool OverLimit = false;
    };
    // What the message can still take. The limit covers the batch as a whole: with 4 MB left,
    // files of 3 MB and 2 MB fail together, and neither is attached.
    const std::int64_t budget = kMessageUploadLimit - draft->UploadSize();
    const std::stop_token token = run->stop.get_token();
    QPointer<QWidget> alive = panel;
    QPointer<ComposeTextBox> target = box;
    RunInBackground<Read>(
        &surface_,
        [paths, budget, token] {
            Read read;
            std::int64_t remaining = budget;
            QByteArray buffer(kChunk, Qt::Uninitialized);
            for (const QString& path : paths) {
                ThrowIfCancelled(token);
                QFile file(path);
                // One file that can't be read fails the whole batch through the failure handler,
                // so no partial set is attached.
                if (!file.open(QIODevice::ReadOnly)) throw IOException();
                Bytes data;
                for (;;) {
                    const qint64 got = file.read(buffer.data(), kChunk);
                    if (got < 0) throw IOException();
                    if (got == 0) break;
                    ThrowIfCancelled(token);
                    // Counted on bytes really read, not on a size asked for beforehand, so a file
                    // that grows during the read can't slip past the limit.
                    remaining -= got;
                    if (remaining < 0) {
                        read.OverLimit = true;
                        read.Results.clear();
                        return read;
                    }
                    data.insert(data.end(), buffer.begin(), buffer.begin() + got);
                }
                read.Results.push_back(tarnwick::Upload{QFileInfo(path).fileName().toStdString(), std::move(data)});
            }
            return read;
        },
        [this, draft, alive, target, caret, release, interrupted](Read read) mutable {
            if (read.OverLimit) {
                if (release()) window_.Tell(window_.T("Limite de 15 Mo par message.").toStdString());
                return;
            }
            // The page was left (or the draft went) before the answer came: the run was interrupted all
            // the same, though the panel may not be gone yet.
            if (!Current(draft, alive.data())) {
                if (release()) window_.Tell(interrupted);
                return;
            }
            std::vector<tarnwick::Upload> attached;
            bool photos = false;
            // InsertPhoto moves this on behind each photo, so several photos land in the order of
            // the files.
            int at = caret;
            for (tarnwick::Upload& upload : read.Results) {
                bool inserted = false;
                if (target) {
                    try {
                        // A refusal or an exception, for instance on an image whose size can't be
                        // read, isn't lost: the file is attached as an ordinary one below. The
                        // same happens to all files if the text box has gone.
                        inserted = InsertPhoto(*draft, target.data(), upload, at);
                    } catch (const std::exception&) {
                        inserted = false;
                    }
                }
                photos = photos || inserted;
                if (!inserted) attached.push_back(std::move(upload));
            }
            for (tarnwick::Upload& upload : attached) draft->Files.push_back(std::move(upload));
            if (!attached.empty()) changed_(*draft);
            // Once for the batch, after all files are in place, whether they went to the list or
            // into the text.
            if (!attached.empty() || photos) protect_(draft);
            release();
            Refresh(draft, alive.data());
        },
        [this, release, interrupted](std::exception_ptr) {
            // A run already interrupted has said so.
            if (release()) window_.Tell(interrupted);
        },
        token);
}

// Returns false when the name isn't a photo's or no marker is free, and throws when the image size
// can't be read; the draft is unchanged in these cases. On success caret ends up behind the
// inserted text.
bool ComposerFiles::InsertPhoto(LetterDraft& draft, ComposeTextBox* box, const tarnwick::Upload& upload, int& caret) {
    if (!IsPhotoName(upload.Name)) return false;
    QByteArray bytes = View(upload.Data);
    QBuffer device(&bytes);
    QImageReader reader(&device);
    // Asks the reader for the dimensions alone, which spares decoding the picture on the UI
    // thread.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) throw InvalidDataException("photo");
    const int width = InsertWidth(size.width(), size.height());
    char16_t marker = 0;
    // Markers come from Unicode's private use range, 6400 values without a standard meaning. The
    // body is searched as well as Photos, since pasted text may already contain such a character
    // and would otherwise be taken for the photo.
    for (char16_t c = 0xE000; c <= 0xF8FF; ++c)
        if (!draft.Photos.contains(c) && !draft.Body.contains(QChar(c))) {
            marker = c;
            break;
        }
    if (marker == 0) return false;
    // Registered before the marker enters the text, so whatever reacts to the text change already
    // finds the photo.
    draft.Photos[marker] = InlinePhoto{marker, upload, width};
    const QString text = box->Text();
    // The caret was noted before the files were read or the bitmap encoded; the text may have
    // become shorter since.
    caret = std::clamp(caret, 0, static_cast<int>(text.size()));
    QString inserted;
    // The photo gets a line of its own: in "Hi" with the caret at 2, a line break, the marker and
    // another break are inserted, and the caret moves to 5. At the start of a line the first break
    // is left out.
    if (caret > 0 && text[caret - 1] != QChar('\n')) inserted += QChar('\n');
    inserted += QChar(marker);
    inserted += QChar('\n');
    QTextCursor cursor = box->textCursor();
    cursor.setPosition(caret);
    cursor.insertText(inserted);
    caret += static_cast<int>(inserted.size());
    // textCursor returned a copy, so the insertion alone doesn't set the box's own caret; this
    // puts it behind the photo.
    box->Select(caret, caret);
    box->setFocus();
    return true;
}

void ComposerFiles::Paste(const std::shared_ptr<LetterDraft>& draft, ComposeTextBox* box, QWidget* panel) {
    if (!draft || !box || draft != composer_.CurrentDraft() || draft->Busy || draft->PasteToken ||
        box->window() != surface_.window())
        return;
    const std::string failed = window_.T("Collage impossible. Réessayez.").toStdString();
    if (draft->AddingFiles) return window_.Tell(window_.T("Ajout des fichiers…").toStdString());
    // The paste holds the draft through its token until it ends, its time runs out or the text box goes;
    // an answer that comes after that does nothing.
    struct Run {
        // Only the identity of the pointer matters, not the number in it: each paste has its own,
        // so an answer from an earlier paste no longer matches the draft's token.
        std::shared_ptr<int> token = std::make_shared<int>(0);
        QPointer<QTimer> timer;
        QMetaObject::Connection leave;
        QElapsedTimer clock;
        int caret = 0;
    };
    auto run = std::make_shared<Run>();
    draft->PasteToken = run->token;
    run->clock.start();
    // Noted now because files and bitmaps are inserted later, when the user may have moved the
    // caret.
    run->caret = box->textCursor().position();
    QPointer<ComposeTextBox> target = box;
    QPointer<QWidget> alive = panel;
    const auto current = [this, draft, run, target] {
        return draft->PasteToken == run->token && draft == composer_.CurrentDraft() && !draft->Busy && target &&
               target->window() == surface_.window();
    };
    // May run more than once, for instance on expiry and again when the late answer comes: the
    // token is cleared only if it is still this paste's, so a newer paste keeps its hold.
    const auto finish = [draft, run] {
        if (draft->PasteToken == run->token) draft->PasteToken.reset();
        if (run->timer) run->timer->deleteLater();
        QObject::disconnect(run->leave);
    };
    const auto expire = [this, current, finish, failed] {
        // The notice comes before finish, because finish clears the token that current() checks.
        if (current()) window_.Tell(failed);
        finish();
    };
    run->timer = new QTimer(&surface_);
    run->timer->setSingleShot(true);
    QObject::connect(run->timer, &QTimer::timeout, &surface_, expire);
    run->timer->start(pasteLimitMs);
    run->leave = QObject::connect(box, &QObject::destroyed, &surface_, finish);

    readClipboard([this, draft, run, target, alive, current, finish, expire, failed](ClipboardContent content) {
        if (!current()) return finish();
        // A read that held the UI thread past the limit kept the timer from firing: it is late all the same.
        if (run->clock.hasExpired(pasteLimitMs)) return expire();
        if (content.OffersFiles) {
            if (content.Files.isEmpty()) {
                window_.Tell(window_.T("Sélectionnez des fichiers.").toStdString());
                return finish();
            }
            // The paste must let go first: AttachFiles turns away a draft that still has a
            // PasteToken. From here on the file run has its own time limit.
            finish();
            return AttachFiles(draft, alive, content.Files, target, run->caret);
        }
        if (!content.Bitmap.isNull()) {
            if (draft->AddingFiles) {
                window_.Tell(window_.T("Ajout des fichiers…").toStdString());
                return finish();
            }
            // Encoding a large bitmap takes a while: on the thread pool, within the paste's time.
            RunInBackground<QByteArray>(
                &surface_,
                [bitmap = content.Bitmap] {
                    QByteArray png;
                    QBuffer device(&png);
                    device.open(QIODevice::WriteOnly);
                    if (!bitmap.save(&device, "PNG")) throw InvalidDataException("bitmap");
                    return png;
                },
                [this, draft, run, target, current, finish, failed](QByteArray png) {
                    // The timer kept running during the encoding; if it fired, it has given its
                    // notice already and the picture is dropped silently.
                    if (!current()) return finish();
                    try {
                        // The encoded PNG counts against the limit, not the bitmap in memory, so
                        // this can only be checked after encoding.
                        if (png.size() + draft->UploadSize() > kMessageUploadLimit) {
                            window_.Tell(window_.T("Limite de 15 Mo par message.").toStdString());
                        } else if (InsertPhoto(*draft, target.data(),
                                               tarnwick::Upload{"photo.png", Bytes(png.begin(), png.end())}, run->caret)) {
                            protect_(draft);
                        }
                    } catch (const std::exception&) {
                        window_.Tell(failed);
                    }
                    finish();
                },
                [this, current, finish, failed](std::exception_ptr) {
                    if (current()) window_.Tell(failed);
                    finish();
                });
            return;
        }
        if (!content.Text.isEmpty()) {
            QString text = content.Text;
            // Pairs are replaced before single returns: "a\r\nb\rc" becomes three lines, while the
            // other order would turn the pair into two line breaks.
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
            QTextCursor cursor = target->textCursor();
            // Unlike photos, text goes to the cursor as it is now and replaces a selection.
            cursor.insertText(text);
            target->setTextCursor(cursor);
        }
        finish();
    });
}

void ComposerFiles::EnablePhotos(const std::shared_ptr<LetterDraft>& draft, ComposeTextBox* box, QWidget* panel) {
    std::weak_ptr<LetterDraft> weak = draft;
    QPointer<QWidget> alive = panel;
    QPointer<ComposeTextBox> target = box;
    // The box keeps this function, so draft, panel and box are held weakly in it and looked up
    // again at each paste.
    box->pasteRequest = [this, weak, alive, target] {
        if (const auto d = weak.lock(); d && target) Paste(d, target, alive);
    };
    // It makes itself a child of the box and is deleted with it; until then it keeps the draft
    // alive.
    new PhotoPointer(draft, box, changed_, protect_);
}

// The returned widget has no parent yet and contains content, so the caller puts it in the place
// where content would have gone.
QWidget* ComposerFiles::FileDropArea(QWidget* content, const std::shared_ptr<LetterDraft>& draft, QWidget* panel,
                                     ComposeTextBox* box) {
    auto* hint = new QFrame;
    hint->setObjectName("DropHint");
    const QColor accent = window_.Paint("Accent");
    hint->setStyleSheet(QStringLiteral("QFrame#DropHint { background: rgba(10, 133, 255, 37); border: 2px solid %1; "
                                       "border-radius: 12px; }")
                            .arg(accent.name()));
    auto* hintLayout = new QVBoxLayout(hint);
    QLabel* text = window_.Txt(window_.T("Déposez vos fichiers ici"), true, "Ink", 16);
    text->setWordWrap(true);
    QWidget* box16 = window_.Box(window_.Line({window_.Icon("clip", "Accent", 20), text}, 10), "Paper", true, 16, 13);
    hintLayout->addWidget(box16, 0, Qt::AlignCenter);
    std::weak_ptr<LetterDraft> weak = draft;
    QPointer<QWidget> alive = panel;
    QPointer<ComposeTextBox> textBox = box;
    return new DropArea(
        content, draft, hint,
        [this, weak, alive, textBox](const QStringList& files, QObject* target, QPoint point) {
            const auto d = weak.lock();
            if (!d) return;
            // The drop reaches the body's viewport or the body itself (viewport coordinates either way).
            if (textBox && (target == textBox->viewport() || target == textBox.data())) {
                // cursorForPosition expects viewport coordinates: with the viewport at (2, 2) in
                // the body, a point (10, 10) of the body becomes (8, 8).
                if (target == textBox.data()) point -= textBox->viewport()->pos();
                const int caret = textBox->cursorForPosition(point).position();
                AttachFiles(d, alive, files, textBox, caret);
            } else {
                // A drop on any other widget names no place in the text, so photos among the files
                // are attached like the rest.
                AttachFiles(d, alive, files, nullptr, 0);
            }
        },
        [this] { window_.Tell(window_.T("Sélectionnez des fichiers.").toStdString()); });
}

}  // namespace tarnwick
