#pragma once
// Remote images of the open message. The web view never loads them: the prepared page holds numbered
// placeholders, and this feature decides whether and when the program's own client fetches them
// (MailImages), shows the controls under the message head ("RemoteImages", "ImageRule" and its
// permission menu), keeps the images of recently read messages in memory, and offers the two settings
// cards of the protection level and the stored permissions.
//
// A message in the trash or the junk folder, any message under strict protection and, unless the
// protection is basic, a message with a risk sign loads images only on request; otherwise the standing
// choice of its sender's domain or of all senders applies. One download at a time, 30 seconds at most;
// failures and cancellation are silent (the button offers to try again), and a download whose message,
// document or view changed meanwhile is dropped. UI thread only.
#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "mail/MailImages.h"
#include "reader/ImageChoice.h"

class QMenu;
class QWidget;

namespace tarnwick {

class AccountCache;
class InboxList;
class InboxReader;
class WindowServices;
class MailHtml;

class InboxImages {
public:
    using ImageMap = std::unordered_map<std::int32_t, std::string>;
    using ImageLoader =
        std::function<ImageBatch(const MailHtml& html, const AccountCache* cache, int account, std::stop_token token)>;
    static constexpr int ImageLimitMs = 30'000;
    static constexpr std::size_t kRememberedSets = 12;
    static constexpr std::int64_t kRememberedCharacters = 12'000'000;

    InboxImages(WindowServices& window, InboxList& list, InboxReader& reader);
    InboxImages(const InboxImages&) = delete;
    InboxImages& operator=(const InboxImages&) = delete;
    ~InboxImages();

    // The download the reader runs (MailImages::LoadForReader); tests give one with their own client.
    ImageLoader loadImages;
    // A remote-image rule or protection level was stored (the sender pictures ask the sites again).
    std::function<void()> rulesChanged;

    // ReaderDomain, ReaderChoice and the permission menu for the open message (html has remote images).
    void ConfigureImageChoice(const MailHtml& html);
    // Fills the permission menu each time it opens.
    void BuildImageMenu(QMenu* menu);
    void UpdateImageButtons(const MailHtml& html);
    void DescribeImageAction(const QString& label);
    // Downloads the remote images of the open document and draws it again with them.
    void ShowImages();
    // Keeps the images of the open message once all arrived and may be reused.
    void RememberImages(const MailHtml& html, ImageClock::time_point expires);
    // The remembered images of the open message become ReaderImages; false when none apply.
    bool ReuseImages(const MailHtml& html);
    // The open document is gone: its images and its download too.
    void ForgetImages();
    // The automatic download once the document is drawn: remote images, none yet, a standing choice,
    // the reader on screen.
    void LoadImagesByChoice();

    const std::optional<ImageMap>& ReaderImages() const { return readerImages_; }
    ImageChoice ReaderChoice() const { return readerChoice_; }
    const std::optional<std::string>& ReaderDomain() const { return readerDomain_; }
    bool ImagesLoading() const { return imageLoad_ != nullptr; }
    std::size_t RememberedSets() const { return remembered_.size(); }
    QMenu* ImageMenu() const { return imageMenu_; }

    // The settings page's "Tarnwick Protect" section for the account, and the card of its permissions.
    QWidget* ProtectionSettings(int account, MailProtectionLevel level);
    QWidget* ImagePrivacy(int account);

private:
    WindowServices& window_;
    InboxList& list_;
    InboxReader& reader_;
    struct Remembered {
        std::string Key;
        std::vector<std::string> Remote;
        ImageMap Images;
        std::int32_t Id = 0;
        std::int32_t Account = 0;
        std::int64_t Size = 0;
        ImageClock::time_point Expires;
    };

    void Choose(ImageChoice choice, const std::string& key);
    // Stores a choice of a settings card; false after telling the user it failed.
    bool StoreChoice(int account, const std::optional<std::string>& domain, ImageChoice choice);

    std::optional<ImageMap> readerImages_;
    std::shared_ptr<std::stop_source> imageLoad_;
    ImageChoice readerChoice_ = ImageChoice::Once;
    std::optional<std::string> readerDomain_;
    std::deque<Remembered> remembered_;
    QMenu* imageMenu_ = nullptr;
};

}  // namespace tarnwick
