#pragma once
// The message-list facade of the main window. With a bound profile store every call goes to that
// AccountCache; before one is bound (demonstration modes) it serves five sample mailboxes of 10,000
// messages each from small plain databases "demo-0.db" .. "demo-4.db" that it creates itself.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/Bytes.h"
#include "store/AccountCache.h"
#include "store/Header.h"
#include "store/ListCursor.h"

namespace tarnwick {

class MailStore {
public:
    static constexpr int kSampleMessages = 10000;
    // The address domain of the sample senders and recipients.
    static constexpr std::string_view kSampleDomain = "exemple.ch";
    // The recipient of every sample mailbox: this first name, with the mailbox number in its address.
    static constexpr std::string_view kSampleRecipient = "Léa";

    explicit MailStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

    // From now on every call goes to the profile store.
    void Bind(std::shared_ptr<AccountCache> store);
    std::shared_ptr<AccountCache> Store() const;

    // Creates the directory and every sample mailbox that is missing or incomplete; returns their number.
    int Prepare() const;
    std::vector<Header> Search(int account, std::string_view text, ListCursor cursor, FolderSlot folder, ListTab tab,
                               std::string_view sender, bool attachmentsOnly, int days) const;
    std::vector<int> UnreadCounts(FolderSlot folder) const;
    void Update(const Header& row) const;
    // The MIME message the reader shows for a sample row.
    static Bytes Sample(const Header& row);

    // "lea" + mailbox + "@" + domain.
    static std::string RecipientAddress(int mailbox);
    std::filesystem::path DatabasePath(int mailbox) const;

private:
    SqliteConnection OpenMailbox(int mailbox) const;
    void PrepareMailbox(int mailbox) const;

    std::filesystem::path directory_;
    mutable std::mutex mutex_;
    std::shared_ptr<AccountCache> store_;
};

}  // namespace tarnwick
