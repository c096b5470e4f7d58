/*
 * Turns the photo embedded in a card into an image 80 pixels wide, over a coloured circle with
 * initials that stays when there is none. ContactPortrait and RowPhotos ask ContactPhotos, which
 * decodes in the background through a limiter and answers the callers waiting on the same card.
 * Both caches use the address of the card's field table as key and keep a weak pointer beside it
 * to notice that the table is gone. A caller may be answered before its call returns, when the
 * decode has already ended.
 */
#include "contacts/ContactPictures.h"

#include <QBuffer>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>
#include <array>
#include <new>
#include <source_location>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "contacts/CardPhoto.h"
#include "contacts/ContactText.h"
#include "diagnostics/DiagnosticLog.h"
#include "layout/SenderBadge.h"
#include "shell/Background.h"

namespace tarnwick {
namespace {

// Background and ink pairs, picked by index. The last one, entry 6, is the fallback for an index
// out of range.
constexpr std::array<CircleColours, 7> kPalette = {{{"#FCE2D5", "#A34723"},
                                                    {"#DFE7FF", "#3556AE"},
                                                    {"#FCE1E9", "#AF315B"},
                                                    {"#E6E0F9", "#68509A"},
                                                    {"#FFE3E5", "#A01A32"},
                                                    {"#FAEACA", "#86510F"},
                                                    {"#E4EAF1", "#435B77"}}};

constexpr int kPictureWidth = 80;
// A header may declare any size; these bound what one decode may allocate (64 MB at most).
constexpr int kMaximumSide = 8192;
// Checked beside the side limit, since two permitted sides can still be too many pixels together:
// 8192 × 1953 is 15,998,976 and passes, 8192 × 1954 is 16,007,168 and does not.
constexpr qint64 kMaximumPixels = 16'000'000;

bool ReadableFormat(const QByteArray& format) {
    static const std::array<QByteArray, 6> formats = {"png", "jpeg", "jpg", "gif", "bmp", "webp"};
    return std::find(formats.begin(), formats.end(), format.toLower()) != formats.end();
}

}  // namespace

// Variants do not follow the palette's order: 3 takes entry 5, and 4 takes entry 4. Entry 3 is
// reached only through SenderCircleColours, which indexes the palette directly.
CircleColours CircleColoursOf(int variant) {
    static constexpr std::array<int, 5> entries = {0, 1, 2, 5, 4};
    return kPalette[variant >= 0 && variant < 5 ? entries[static_cast<std::size_t>(variant)] : 6];
}

CircleColours SenderCircleColours(int entry) { return kPalette[entry >= 0 && entry < 7 ? static_cast<std::size_t>(entry) : 6]; }

// The first character of the first two words, in capitals: "jean  paul dupont" gives "JP". Double
// spaces produce empty pieces, which are skipped. NextScalar steps over a whole UTF-8 character,
// so an accented initial is not cut. A blank name gives an empty text.
QString ContactInitials(std::string_view name) {
    std::string initials;
    int words = 0;
    for (std::string_view word : ContactText::SplitOn(name, ' ')) {
        if (word.empty()) continue;
        char32_t c;
        const std::size_t n = ContactText::NextScalar(word, 0, c);
        initials += ContactText::UpperInvariant(word.substr(0, n));
        if (++words == 2) break;
    }
    return QString::fromStdString(initials);
}

QWidget* PersonCircle(std::string_view name, int variant, int size) {
    return PersonCircle(name, CircleColoursOf(variant), size);
}

QWidget* PersonCircle(std::string_view name, CircleColours colours, int size) {
    auto* badge = new SenderBadge;
    badge->setObjectName("PersonCircle");
    badge->setFixedSize(size, size);
    badge->SetBackground(QColor(colours.Background));
    badge->SetInk(QColor(colours.Ink));
    QFont font = badge->font();
    // Text height is 36 % of the circle, rounded: size 32 gives 11.52, so 12 pixels. Qt wants a
    // pixel size above zero, hence the lower bound of 1.
    font.setPixelSize(std::max(1, static_cast<int>(size * 0.36 + 0.5)));
    font.setWeight(QFont::DemiBold);
    badge->setFont(font);
    badge->setText(ContactInitials(name));
    return badge;
}

// Takes bare base64 or a data: URI that ends its head in ";base64". Anything unusable, from a
// blank value to an unknown format, gives nullopt and no exception. The length limit comes first,
// before any copy of the text is made.
std::optional<QImage> DecodePicture(const std::optional<std::string>& text, bool anySize) {
    if (!text || text->size() > 1'500'000 || ContactText::IsBlank(*text)) return std::nullopt;
    std::string_view payload = *text;
    // The prefix alone is compared: folding the whole value would read all of it.
    if (payload.size() > 4 && ContactText::EqualsIgnoreCase(payload.substr(0, 5), "data:")) {
        const std::size_t comma = payload.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        const std::string_view head = payload.substr(0, comma);
        if (head.size() < 7 || !ContactText::EqualsIgnoreCase(head.substr(head.size() - 7), ";base64"))
            return std::nullopt;
        payload.remove_prefix(comma + 1);
    }
    std::string base64(payload.size(), '\0');
    auto out = base64.begin();
    for (char c : payload)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') *out++ = c;
    base64.erase(out, base64.end());
    Bytes decoded;
    try {
        decoded = Base64Decode(base64);
    } catch (const FormatException&) {
        return std::nullopt;
    }
    if (decoded.empty()) return std::nullopt;
    // No copy is made: the byte array points into decoded, which must live until the reader is
    // done. It is declared before the buffer and the reader, so it is destroyed after them.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(decoded.data()),
                                                     static_cast<qsizetype>(decoded.size()));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead() || !ReadableFormat(reader.format())) return std::nullopt;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > kMaximumSide || size.height() > kMaximumSide ||
        qint64(size.width()) * size.height() > kMaximumPixels)
        return std::nullopt;
    // The height that keeps the proportions at width 80, rounded to nearest by computing it
    // doubled, adding 1 and halving. For 300 × 200: 200 · 160 / 300 = 106, plus 1 is 107, halved
    // is 53.
    const int height = std::max(1, static_cast<int>(qint64(size.height()) * kPictureWidth * 2 / size.width() + 1) / 2);
    // Without anySize only roughly square pictures pass: 400 × 400 gives 80 and is kept, 300 × 200
    // gives 53 and is refused. ContactPhotos passes true and skips this.
    if (!anySize && (height < 56 || height > 110)) return std::nullopt;
    reader.setScaledSize(QSize(kPictureWidth, height));
    reader.setQuality(100);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    if (image.width() != kPictureWidth || image.height() != height)
        image = image.scaled(kPictureWidth, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

// One decode and the callers waiting for it. It stays in the cache after it ended, so its picture,
// its lack of one or its failure answers later calls without another decode.
struct ContactPhotos::Task {
    bool finished = false;
    std::optional<QImage> picture;
    std::exception_ptr failure;
    std::vector<std::pair<std::function<void(std::optional<QImage>)>, Failed>> waiting;

    void Finish() {
        // Set before any callback runs, and the list is moved out: a callback that asks for the
        // same card again is answered directly instead of growing the vector being walked.
        finished = true;
        auto calls = std::move(waiting);
        for (auto& [done, failed] : calls) {
            if (!failure) done(picture);
            else if (failed) failed(failure);
        }
    }
};

ContactPhotos::ContactPhotos(QObject* parent) : QObject(parent) {}
ContactPhotos::~ContactPhotos() = default;

// Counts the live entries, and drops the expired ones on the way; ContactPhoto calls it for that
// effect.
std::size_t ContactPhotos::Entries() {
    std::erase_if(cache_, [](const auto& entry) { return entry.second.first.expired(); });
    return cache_.size();
}

// Cards sharing one field table share one task. A finished task answers at once, within this call;
// a running one takes the callbacks onto its list; otherwise a new task is cached before the
// limiter is asked, so a second request finds it even while it waits for its turn.
void ContactPhotos::ContactPhoto(const ContactCard& card, std::function<void(std::optional<QImage>)> done,
                                 Failed failed) {
    auto found = cache_.find(card.Fields.get());
    // A freed table's address can come back for another card: an expired entry is no entry.
    if (found != cache_.end() && found->second.first.expired()) {
        cache_.erase(found);
        found = cache_.end();
    }
    if (found != cache_.end()) {
        const std::shared_ptr<Task>& task = found->second.second;
        if (task->finished) {
            if (!task->failure) done(task->picture);
            else if (failed) failed(task->failure);
        } else {
            task->waiting.emplace_back(std::move(done), std::move(failed));
        }
        return;
    }
    if (cache_.size() >= pruneAt_) {
        Entries();
        // The next sweep waits until the map has doubled, so the cost per new entry stays small:
        // 100 live entries put it at 200, 10 put it at 64.
        pruneAt_ = std::max<std::size_t>(64, cache_.size() * 2);
    }
    auto task = std::make_shared<Task>();
    task->waiting.emplace_back(std::move(done), std::move(failed));
    cache_.emplace(card.Fields.get(), std::make_pair(std::weak_ptr<const ContactFields>(card.Fields), task));
    // Copied, because the caller's card may be gone by the time the limiter lets the decode start.
    std::optional<std::string> original = card.Original;
    QPointer<ContactPhotos> self(this);
    limiter_.Acquire([this, self, task, original = std::move(original)]() mutable {
        RunInBackground<std::optional<QImage>>(
            this, [original = std::move(original)] { return DecodePicture(CardPhoto(original), true); },
            [self, task](std::optional<QImage> picture) {
                // The place is given back before the callbacks run, so one that throws cannot keep
                // it.
                self->limiter_.Release();
                task->picture = std::move(picture);
                task->Finish();
            },
            [self, task](std::exception_ptr failure) {
                self->limiter_.Release();
                task->failure = failure;
                task->Finish();
            });
    });
}

// Returns the circle with initials at once; the picture is laid over it when it comes. The badge
// is held by QPointer because the view may have deleted it by then.
QWidget* ContactPortrait(ContactPhotos& photos, const std::optional<ContactCard>& card, std::string_view name,
                         int variant, int size, ContactPhotos::Failed failed) {
    QWidget* circle = PersonCircle(name, variant, size);
    if (!card || !card->Original || !MentionsPhoto(*card->Original)) return circle;
    circle->setProperty("class", "contactPortrait");
    QPointer<SenderBadge> badge(static_cast<SenderBadge*>(circle));
    QPointer<ContactPhotos> owner(&photos);
    const std::source_location where = std::source_location::current();
    photos.ContactPhoto(
        *card,
        [badge](std::optional<QImage> picture) {
            if (badge && picture) badge->SetPicture(QPixmap::fromImage(*picture));
        },
        [failed = std::move(failed), owner, where](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::bad_alloc&) {
                // Running out of memory is passed on; any other failure is logged and reported,
                // and the initials stay.
                throw;
            } catch (...) {
                if (owner && owner->Log()) owner->Log()->Diagnostic("contact.photo", failure, std::nullopt, where);
                if (failed) failed(failure);
            }
        });
    return circle;
}

// Gives what is known now, an empty pixmap at first, and calls changed_ when a picture arrives so
// that the row can ask again. Expired entries are swept once the map exceeds 64 plus four per row:
// above 104 for 10 rows.
QPixmap RowPhotos::Photo(const std::optional<ContactCard>& card, std::size_t rows) {
    if (!card) return {};
    const void* key = card->Fields.get();
    if (const auto found = pictures_.find(key); found != pictures_.end()) {
        if (!found->second.first.expired()) return found->second.second;
        pictures_.erase(found);
    }
    if (pictures_.size() > 64 + 4 * rows)
        std::erase_if(pictures_, [](const auto& entry) { return entry.second.first.expired(); });
    // The empty entry goes in before the request. It marks the card as asked for, so repeated
    // calls do not ask again, also when it has no photo or the decode failed.
    pictures_.emplace(key, std::make_pair(std::weak_ptr<const ContactFields>(card->Fields), QPixmap()));
    if (!card->Original || !MentionsPhoto(*card->Original)) return {};
    QPointer<QObject> owner(owner_);
    std::weak_ptr<const ContactFields> alive = card->Fields;
    const std::source_location where = std::source_location::current();
    photos_.ContactPhoto(
        *card,
        [this, owner, key, alive](std::optional<QImage> picture) {
            // The table must still be alive, or the picture could be stored under an address that
            // now belongs to another card.
            if (!owner || alive.expired() || !picture) return;
            pictures_[key] = {alive, QPixmap::fromImage(*picture)};
            if (changed_) changed_();
        },
        [this, owner, where](std::exception_ptr failure) {
            // The circle stays; the user is not told.
            if (owner && photos_.Log()) photos_.Log()->Diagnostic("contact.photo", failure, std::nullopt, where);
        });
    return {};
}

}  // namespace tarnwick
