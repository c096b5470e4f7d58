#pragma once
// Storing the account that passed its test: `FinishAccount` saves it with its credentials protected
// (or without them when the user chose not to keep the password), keeps the credentials in memory,
// binds the window to the store and opens the new mailbox for its first mail check. For a stored
// account that only got a new name or colour it changes those two columns alone (UpdateAppearance), so
// an edit of the label never rewrites, and never clears, the stored credentials. UI thread only; the
// store and the servers are reached on the thread pool.
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>

#include "accounts/AccountSecret.h"

namespace tarnwick {

class AccountCache;
class InboxAccountForm;
class InboxCheck;
class InboxStart;
class WindowServices;

// The features the account creation works with: the account form it stores, the start sequence that
// binds the window to the store, and the mail check (its first check of the new mailbox); the window's
// way of opening a new profile's store (tests put their own) and the list's switch to the new mailbox.
struct AccountCreationFeatures {
    InboxAccountForm& form;
    InboxStart& start;
    InboxCheck& check;
    const std::function<std::unique_ptr<AccountCache>(const std::filesystem::path&)>& storeFactory;
    std::function<void(int scope)> showScope;
};

class InboxAccountCreation {
public:
    // Made once by the window, after the features it works with.
    InboxAccountCreation(WindowServices& window, AccountCreationFeatures features);
    InboxAccountCreation(const InboxAccountCreation&) = delete;
    InboxAccountCreation& operator=(const InboxAccountCreation&) = delete;

    void FinishAccount();
    // A FinishAccount is storing the account.
    bool Finishing() const { return finishing_; }

    // Hooks of the features made after this one, set by the window; empty ones are skipped.
    // Stores the contacts and calendar choices of the new account (the organizer services).
    std::function<void(int account)> applyServices;
    // The cloud wizard waits for this mailbox's verification code: consumes that state and shows the
    // wizard's code page instead of the mailbox.
    std::function<bool()> wizardWaiting;
    std::function<void()> openWizardCode;

private:
    WindowServices& window_;
    AccountCreationFeatures features_;
    void Created(std::shared_ptr<AccountCache> store, int index, AccountSecret secret);
    void Renamed();
    void Failed(std::exception_ptr failure);

    bool finishing_ = false;
};

}  // namespace tarnwick
