#pragma once
// The message being written, as the composer page edits it, and the completion flag its save steps
// leave behind. Plain data owned by the window: the current draft and the pending-drafts table hold
// shared references, so a draft that left the page stays alive until its saves have ended.
#include <QPointer>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "mail/DraftUpload.h"
#include "mail/MessageFormatting.h"
#include "store/SignatureBlock.h"
#include "mail/Upload.h"

class QComboBox;
class QLabel;

namespace tarnwick {

// One step that ends later on the UI thread with a true/false result (a save, a local copy). Waiters
// added after the end run at once. UI thread only.
class DraftTask {
public:
    static std::shared_ptr<DraftTask> Done(bool result) {
        auto task = std::make_shared<DraftTask>();
        task->Finish(result);
        return task;
    }
    bool Finished() const { return finished_; }
    bool Result() const { return result_; }
    void Finish(bool result) {
        if (finished_) return;
        finished_ = true;
        result_ = result;
        for (auto& waiter : std::exchange(waiters_, {})) waiter();
    }
    void Then(std::function<void()> waiter) {
        if (finished_) waiter();
        else waiters_.push_back(std::move(waiter));
    }

private:
    bool finished_ = false, result_ = false;
    std::vector<std::function<void()>> waiters_;
};

struct LetterDraft {
    LetterDraft();

    QString To, Cc, Bcc, Subject;
    // Line feeds only; one private-use marker character per inline photo.
    QString Body;
    std::optional<SignatureBlock> Signature;
    std::vector<tarnwick::Upload> Files;
    MessageFormatting Styles;
    std::shared_ptr<void> PasteToken;
    std::map<char16_t, InlinePhoto> Photos;
    std::optional<std::string> Parent, RemoteKey, OpenedKey;
    // The server copy the latest upload replaced (a list may still show it).
    std::optional<std::string> ReplacedKey;
    std::optional<DraftUpload> Upload;
    std::shared_ptr<DraftTask> LocalSave = DraftTask::Done(false);
    std::shared_ptr<DraftTask> Saving = DraftTask::Done(true);
    QPointer<QLabel> StatusLabel, UploadNotice;
    QPointer<QComboBox> SenderPicker;
    // French; translated when shown.
    std::string Status;
    std::int32_t Account = 0, Caret = 0;
    bool Copies = false, IsReply = false, AddingFiles = false, Touched = false, Uploading = false, Busy = false,
         Conflict = false, HeaderOnly = false, Uncertain = false, Restored = false, Dirty = true;
    // 32 lower-case hexadecimal digits.
    std::string Id;

    // The photos whose marker is still in the body, in marker order.
    std::vector<InlinePhoto> ActivePhotos() const;
    // Bytes of the attached files and active photos (the per-message limit is checked against it).
    std::int64_t UploadSize() const;
    // A draft with a server copy or an upload in flight keeps its account.
    bool CanChangeSender() const { return !Uploading && !RemoteKey && !Upload; }
};

}  // namespace tarnwick
