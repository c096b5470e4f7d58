#pragma once
// The sender pictures of the message rows: the sender's contact photo, else a logo embedded in the
// message, else the icon of the sender's web site where the account's remote-image rules allow that
// domain. An owned feature of the window (a direct child of it, so badges and rows find it); UI thread
// only, the decoding and fetching on the pool.
//
// Logos and site icons are produced once per key by a shared task kept in a cache of at most 384 keys
// (the oldest key goes first); a key that produced nothing, or failed, keeps its empty result until
// the cache is emptied, so a site that does not answer is asked once, not once per row. Logo decodes
// share the contact photos' four slots; site icons take three slots of their own, 7 seconds each.
// The contact photos come from an index of the person list by upper-cased address and book, built on
// first use after each refresh.
//
// Rows paint from a table of finished results by row, so scrolling never waits: a row without a
// result paints its initials and asks; the list is repainted once the answer is in. Every refresh
// starts a new generation, and answers of an earlier one are dropped.
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <array>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "contacts/ContactCard.h"
#include "layout/SenderBadge.h"
#include "shell/AsyncSemaphore.h"

namespace tarnwick {

class ContactPhotos;
class WindowServices;
struct Person;

// The public domains of the large free-mail services: their web sites say nothing of the sender.
inline constexpr std::array<std::string_view, 5> kFreeMailDomains = {"gmail.com", "outlook.com", "hotmail.com",
                                                                      "yahoo.com", "icloud.com"};
bool FreeMailDomain(std::string_view domain);

struct SenderPicturesFeatures {
    // The window's person list and its photo decoder (with the four decode slots).
    std::function<const std::vector<Person>&()> people;
    ContactPhotos& photos;
};

class SenderPictures : public SenderPictureSource {
    Q_OBJECT
public:
    static constexpr std::size_t kCacheSize = 384;
    static constexpr int kIconSeconds = 7;

    // Upper-cased address and book (-1: this computer), as one text: "book\naddress".
    using Index = std::unordered_map<std::string, std::shared_ptr<const ContactCard>>;
    static std::string PhotoKey(std::string_view upperAddress, int book);
    // A picture in the making: shared by every request for its key.
    struct Task {
        bool Finished = false;
        std::optional<QImage> Picture;
        std::exception_ptr Failure;
        std::vector<std::function<void(const Task&)>> Waiting;
    };
    using Work = std::function<std::optional<QImage>()>;

    SenderPictures(WindowServices& window, SenderPicturesFeatures features);
    ~SenderPictures() override;

    // The index of the person list's photo cards: (address upper-cased, book or -1) to the first card.
    static Index PhotoIndex(const std::vector<Person>& people);
    const Index& PhotoIndex();
    // The task under key, started under the limiter when there is none (evicting the oldest key at 384).
    std::shared_ptr<Task> CachedPicture(const std::string& key, AsyncSemaphore& limiter, Work work);
    void SenderPicture(const Header& row, std::function<void(std::optional<QImage>)> done) override;
    QPixmap RowPicture(const Header& row, QWidget* list) override;
    // Drops the photo index (and, with clear, every cached logo and icon), then refreshes every badge
    // and list of the window.
    void RefreshSenderPictures(bool clear);

    // The keys cached now, oldest first (tests and the benchmark read them).
    std::vector<std::string> CachedKeys() const;
    AsyncSemaphore& SiteIconLimiter() { return iconLimit_; }
    // The site icon fetch (MailImages.SiteIcon by default; tests point it at a local site).
    std::function<std::optional<std::string>(const std::string& domain, std::stop_token)> siteIcon;

private:
    void Await(const std::shared_ptr<Task>& task, std::function<void(std::optional<QImage>)> done);
    void FromCache(const Header& row, const std::string& domain, std::function<void(std::optional<QImage>)> done);
    void Repaint(QWidget* list);

    WindowServices& window_;
    SenderPicturesFeatures features_;
    std::optional<Index> index_;
    std::unordered_map<std::string, std::pair<std::shared_ptr<Task>, std::list<std::string>::iterator>> cache_;
    std::list<std::string> order_;
    AsyncSemaphore iconLimit_{3, 3};
    // Finished row results of this generation (a null pixmap: initials), and the rows being asked for.
    struct RowResult {
        bool Ready = false;
        QPixmap Picture;
    };
    std::unordered_map<std::string, RowResult> rows_;
    struct Asked {
        std::string Key;
        Header Row;
        QPointer<QWidget> List;
    };
    std::vector<Asked> asked_;
    QTimer askTimer_;
    void AskRows();
    int generation_ = 0;
    std::vector<QPointer<QWidget>> repaint_;
    QTimer repaintTimer_;
};

}  // namespace tarnwick
