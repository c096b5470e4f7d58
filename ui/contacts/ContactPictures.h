#pragma once
// A person's round picture: the initials circle on one of the sender palette's pastel pairs, or the
// photo of the person's card. Photos are decoded once per card: the cache is keyed by the card's shared
// field table, weakly, so an entry goes with its card and a row rebuilt from the store decodes again;
// at most four decodes run at once, on the thread pool, and waiting for a slot never blocks the UI.
//
// Picture text comes from servers (card photos) and from mail (logos), so the decoder reads the image
// header first and refuses sizes that would take gigabytes, and reads only common photo formats.
#include <QImage>
#include <QPixmap>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/ContactCard.h"
#include "shell/AsyncSemaphore.h"

class QWidget;

namespace tarnwick {

class DiagnosticLog;

struct CircleColours {
    const char* Background;
    const char* Ink;
};
// Variants 0, 1, 2 and 4 take their own entry, 3 takes entry 5, any other the last (entry 3 is the
// sender rows' alone).
CircleColours CircleColoursOf(int variant);
// Entry n of the palette itself (0 to 6, the sender rows' colours by sample sender; the last beyond).
CircleColours SenderCircleColours(int entry);
// The capitals of the first two words (split at spaces only).
QString ContactInitials(std::string_view name);
// The initials circle ("PersonCircle"), size in device-independent pixels; a sender's circle takes its
// colours straight from the palette.
QWidget* PersonCircle(std::string_view name, int variant, int size);
QWidget* PersonCircle(std::string_view name, CircleColours colours, int size);

// Picture text (Base64, or a data URI with ";base64") as a bitmap 80 pixels wide. anySize false keeps
// only heights of 56 to 110 pixels (logos, not banners). None for anything unreadable or too big.
std::optional<QImage> DecodePicture(const std::optional<std::string>& text, bool anySize);

class ContactPhotos : public QObject {
    Q_OBJECT
public:
    using Failed = std::function<void(std::exception_ptr)>;
    explicit ContactPhotos(QObject* parent = nullptr);
    ~ContactPhotos() override;

    // Calls done on the UI thread with the card's photo or none (failed instead when the decode threw);
    // every later request for the same card gets the same decode.
    void ContactPhoto(const ContactCard& card, std::function<void(std::optional<QImage>)> done, Failed failed = {});
    // The four slots shared with the mail list's logo decoding.
    AsyncSemaphore& Limiter() { return limiter_; }
    // Where portraits log the photos that failed to load ("contact.photo"); none logs nothing.
    void SetLog(DiagnosticLog* log) { log_ = log; }
    DiagnosticLog* Log() const { return log_; }
    // Cards whose decode is still referenced (tests watch entries go).
    std::size_t Entries();

private:
    struct Task;
    AsyncSemaphore limiter_{4, 4};
    std::map<const ContactFields*, std::pair<std::weak_ptr<const ContactFields>, std::shared_ptr<Task>>> cache_;
    std::size_t pruneAt_ = 64;
    DiagnosticLog* log_ = nullptr;
};

// The photos of a painted list's rows: a card's photo is asked for once per field table (a card without
// one too), and answered from then on at once; `changed` runs (on the UI thread, while owner lives) when
// one arrives, so the list repaints. Tables are held weakly: a freed table's address that comes back for
// another card is not taken for it.
class RowPhotos {
public:
    RowPhotos(ContactPhotos& photos, QObject* owner, std::function<void()> changed)
        : photos_(photos), owner_(owner), changed_(std::move(changed)) {}
    // The decoded photo, or none (no card, no photo, still decoding); rows: how many the list shows,
    // which bounds the entries kept for tables that went.
    QPixmap Photo(const std::optional<ContactCard>& card, std::size_t rows);

private:
    ContactPhotos& photos_;
    QObject* owner_;
    std::function<void()> changed_;
    std::map<const void*, std::pair<std::weak_ptr<const ContactFields>, QPixmap>> pictures_;
};

// The circle, or for a card whose text mentions a photo a round frame that shows the photo once decoded
// (the circle stays when none decodes; the photos' log and failed hear why).
QWidget* ContactPortrait(ContactPhotos& photos, const std::optional<ContactCard>& card, std::string_view name,
                         int variant, int size, ContactPhotos::Failed failed = {});

}  // namespace tarnwick
