#pragma once
// Storing the account that passed its test: `FinishAccount` saves it with its credentials protected
// (or without them when the user chose not to keep the password), keeps the credentials in memory,
// binds the window to the store and opens the new mailbox for its first mail check. For a stored
// account that only got a new name or colour it changes those two columns alone (UpdateAppearance), so
// an edit of the label never rewrites, and never clears, the stored credentials. UI thread only; the
// store and the servers are reached on the thread pool.
#include <exception>
#include <functional>
#include <memory>

#include "accounts/AccountSecret.h"

namespace tarnwick {

class AccountCache;
class Inbox;

class InboxAccountCreation {
public:
    virtual ~InboxAccountCreation() = default;

    void FinishAccount();
    // A FinishAccount is storing the account.
    bool Finishing() const { return finishing_; }

    // Hooks of features still to come; empty ones are skipped.
    // Stores the contacts and calendar choices of the new account (the organizer services).
    std::function<void(int account)> applyServices;
    // The cloud wizard waits for this mailbox's verification code: consumes that state and shows the
    // wizard's code page instead of the mailbox.
    std::function<bool()> wizardWaiting;
    std::function<void()> openWizardCode;

protected:
    InboxAccountCreation() = default;

private:
    virtual Inbox& Window() = 0;
    void Created(std::shared_ptr<AccountCache> store, int index, AccountSecret secret);
    void Renamed();
    void Failed(std::exception_ptr failure);

    bool finishing_ = false;
};

}  // namespace tarnwick
