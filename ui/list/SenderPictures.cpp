#include "list/SenderPictures.h"

#include <QAbstractItemView>
#include <QApplication>
#include <algorithm>
#include <chrono>

#include "base/StopAfter.h"
#include "contacts/CardPhoto.h"
#include "contacts/ContactPictures.h"
#include "contacts/MailContacts.h"
#include "contacts/ContactText.h"
#include "contacts/Person.h"
#include "mail/MailImages.h"
#include "shell/Background.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"

namespace tarnwick {

namespace {

// Rows remembered per generation before the table starts over (it is rebuilt from the cache at once).
constexpr std::size_t kRowResults = 4096;

// Addresses are nearly always ASCII: those skip the code-point casing.
std::string UpperAddress(std::string_view address) {
    if (std::any_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return ContactText::UpperInvariant(address);
    std::string upper(address);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

std::string RowKey(const Header& row) {
    std::string key = std::to_string(row.Account);
    key += ':';
    key += std::to_string(row.Id);
    key += ':';
    key += std::to_string(static_cast<int>(row.Folder));
    key += ':';
    key += row.Real->Key;
    key += '\n';
    key += row.Real->From;
    return key;
}

// Memory exhaustion is never swallowed; every other failure of a picture only leaves the initials.
void RethrowMemory(const std::exception_ptr& failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
    }
}

}  // namespace

bool FreeMailDomain(std::string_view domain) {
    return std::any_of(kFreeMailDomains.begin(), kFreeMailDomains.end(),
                       [&](std::string_view free) { return ContactText::EqualsIgnoreCase(free, domain); });
}

SenderPictures::SenderPictures(WindowServices& window, SenderPicturesFeatures features)
    : SenderPictureSource(&window.Surface()), window_(window), features_(std::move(features)) {
    setObjectName("SenderPictures");
    siteIcon = [](const std::string& domain, std::stop_token token) { return MailImages::SiteIcon(domain, std::move(token)); };
    askTimer_.setSingleShot(true);
    askTimer_.setInterval(0);
    connect(&askTimer_, &QTimer::timeout, this, [this] { AskRows(); });
    repaintTimer_.setSingleShot(true);
    repaintTimer_.setInterval(0);
    connect(&repaintTimer_, &QTimer::timeout, this, [this] {
        for (const QPointer<QWidget>& list : repaint_)
            if (list)
                if (auto* view = qobject_cast<QAbstractItemView*>(list.data())) view->viewport()->update();
                else list->update();
        repaint_.clear();
    });
}

SenderPictures::~SenderPictures() = default;

std::string SenderPictures::PhotoKey(std::string_view upperAddress, int book) {
    std::string key = std::to_string(book);
    key += '\n';
    key += upperAddress;
    return key;
}

SenderPictures::Index SenderPictures::PhotoIndex(const std::vector<Person>& people) {
    Index index;
    index.reserve(people.size());
    for (const Person& person : people) {
        if (!person.Card || !person.Card->Original || !MentionsPhoto(*person.Card->Original)) continue;
        // One copy of the card for all its addresses (its text holds the photo).
        std::shared_ptr<const ContactCard> card;
        for (const auto& [key, value] : *person.Card->Fields)
            if (EmailFieldKey(key)) {
                if (!card) card = std::make_shared<const ContactCard>(*person.Card);
                index.try_emplace(PhotoKey(UpperAddress(ContactText::Trim(value)), person.Source()), card);
            }
    }
    return index;
}

const SenderPictures::Index& SenderPictures::PhotoIndex() {
    if (!index_) index_ = PhotoIndex(features_.people());
    return *index_;
}

std::shared_ptr<SenderPictures::Task> SenderPictures::CachedPicture(const std::string& key, AsyncSemaphore& limiter,
                                                                    Work work) {
    if (auto found = cache_.find(key); found != cache_.end()) return found->second.first;
    if (cache_.size() >= kCacheSize) {
        cache_.erase(order_.front());
        order_.pop_front();
    }
    auto task = std::make_shared<Task>();
    order_.push_back(key);
    cache_.emplace(key, std::make_pair(task, std::prev(order_.end())));
    QPointer<SenderPictures> self(this);
    AsyncSemaphore* gate = &limiter;
    const auto finish = [task](std::optional<QImage> picture, std::exception_ptr failure) {
        task->Finished = true;
        task->Picture = std::move(picture);
        task->Failure = failure;
        for (auto& waiting : std::exchange(task->Waiting, {})) waiting(*task);
    };
    limiter.Acquire([self, gate, work = std::move(work), finish]() mutable {
        // The slot came free after the window's pictures went (the photos' slots outlive them).
        if (!self) return gate->Release();
        RunInBackground<std::optional<QImage>>(
            self.data(), std::move(work),
            [self, gate, finish](std::optional<QImage> picture) {
                gate->Release();
                finish(std::move(picture), nullptr);
            },
            [self, gate, finish](std::exception_ptr failure) {
                gate->Release();
                finish(std::nullopt, failure);
            });
    });
    return task;
}

void SenderPictures::Await(const std::shared_ptr<Task>& task, std::function<void(std::optional<QImage>)> done) {
    const auto answer = [done = std::move(done)](const Task& finished) {
        RethrowMemory(finished.Failure);
        done(finished.Failure ? std::nullopt : finished.Picture);
    };
    if (task->Finished) answer(*task);
    else task->Waiting.push_back(answer);
}

void SenderPictures::SenderPicture(const Header& row, std::function<void(std::optional<QImage>)> done) {
    const std::shared_ptr<AccountCache>& store = window_.Store();
    if (!store || !row.Real) return done(std::nullopt);
    const std::optional<std::string> domain = AccountCache::SenderDomain(row.Real->From);
    if (!domain) return done(std::nullopt);

    const Index& index = PhotoIndex();
    const std::string upper = UpperAddress(row.Real->From);
    auto found = index.find(PhotoKey(upper, row.Account));
    if (found == index.end()) found = index.find(PhotoKey(upper, -1));
    if (found == index.end()) return FromCache(row, *domain, std::move(done));
    QPointer<SenderPictures> self(this);
    auto next = std::make_shared<std::function<void(std::optional<QImage>)>>(std::move(done));
    features_.photos.ContactPhoto(
        *found->second,
        [self, row, domain = *domain, next](std::optional<QImage> photo) {
            if (photo) return (*next)(std::move(photo));
            if (self) self->FromCache(row, domain, std::move(*next));
        },
        [self, row, domain = *domain, next](std::exception_ptr failure) {
            RethrowMemory(failure);
            if (self) self->FromCache(row, domain, std::move(*next));
        });
}

void SenderPictures::FromCache(const Header& row, const std::string& domain,
                               std::function<void(std::optional<QImage>)> done) {
    std::shared_ptr<AccountCache> store = window_.Store();
    if (!store) return done(std::nullopt);
    const std::string logoKey =
        "mail:" + std::to_string(row.Account) + ":" + std::to_string(row.Id) + ":" + row.Real->Key;
    const std::shared_ptr<Task> logo = CachedPicture(logoKey, features_.photos.Limiter(), [store, row] {
        return DecodePicture(store->EmbeddedLogo(row), false);
    });
    QPointer<SenderPictures> self(this);
    Await(logo, [self, store, row, domain, done = std::move(done)](std::optional<QImage> picture) mutable {
        if (picture || !self) return done(std::move(picture));
        // The trash and junk are not worth a request to anyone's site, and free-mail sites say nothing.
        if (row.Folder == FolderSlot::Trash || row.Folder == FolderSlot::Junk || FreeMailDomain(domain))
            return done(std::nullopt);
        const int account = row.Account;
        const std::string iconKey = "site:" + std::to_string(account) + "|" + domain;
        const std::shared_ptr<Task> icon =
            self->CachedPicture(iconKey, self->iconLimit_, [store, account, domain, fetch = self->siteIcon] {
                const auto [level, choice] = store->ImagePolicy(account, domain);
                if (level == MailProtectionLevel::Strict || choice == ImageChoice::Once) return std::optional<QImage>();
                const StopAfter limit(std::stop_token{}, std::chrono::seconds(kIconSeconds));
                return DecodePicture(fetch(domain, limit.Token()), false);
            });
        self->Await(icon, std::move(done));
    });
}

QPixmap SenderPictures::RowPicture(const Header& row, QWidget* list) {
    if (!row.Real || row.Folder == FolderSlot::Sent || row.Folder == FolderSlot::Drafts) return {};
    std::string key = RowKey(row);
    if (auto found = rows_.find(key); found != rows_.end()) return found->second.Picture;
    if (rows_.size() >= kRowResults) {
        rows_.clear();
        asked_.clear();
    }
    rows_.emplace(key, RowResult{});
    // The search starts after the paint: a paint only looks up and remembers.
    asked_.push_back({std::move(key), row, list});
    if (!askTimer_.isActive()) askTimer_.start();
    return {};
}

void SenderPictures::AskRows() {
    QPointer<SenderPictures> self(this);
    const int generation = generation_;
    for (Asked& asked : std::exchange(asked_, {})) {
        SenderPicture(asked.Row, [self, view = asked.List, generation, key = std::move(asked.Key)](
                                     std::optional<QImage> picture) {
            if (!self || self->generation_ != generation) return;
            auto found = self->rows_.find(key);
            if (found == self->rows_.end()) return;
            found->second.Ready = true;
            if (!picture) return;
            found->second.Picture = QPixmap::fromImage(*picture);
            self->Repaint(view);
        });
    }
}

void SenderPictures::Repaint(QWidget* list) {
    if (!list) return;
    if (std::find(repaint_.begin(), repaint_.end(), list) == repaint_.end()) repaint_.emplace_back(list);
    repaintTimer_.start();
}

void SenderPictures::RefreshSenderPictures(bool clear) {
    index_.reset();
    if (clear) {
        cache_.clear();
        order_.clear();
    }
    ++generation_;
    rows_.clear();
    asked_.clear();
    QWidget& surface = window_.Surface();
    for (SenderBadge* badge : surface.findChildren<SenderBadge*>())
        if (badge->Row()) badge->Refresh();
    for (QAbstractItemView* view : surface.findChildren<QAbstractItemView*>()) view->viewport()->update();
}

std::vector<std::string> SenderPictures::CachedKeys() const { return {order_.begin(), order_.end()}; }

}  // namespace tarnwick
