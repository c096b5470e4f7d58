#include "composer/ComposerContacts.h"

#include "composer/RecipientInput.h"
#include "diagnostics/DiagnosticLog.h"
#include "shell/Background.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"

namespace tarnwick {

ComposerContacts::ComposerContacts(WindowServices& window) : QObject(&window.Surface()), window_(window) {}

void ComposerContacts::Refresh() {
    if (!window_.StoreBound() || !window_.Store()) return;
    if (reading_) {
        again_ = true;
        return;
    }
    reading_ = true;
    // What the worker needs is taken here: the store stays alive with the read, the window's account
    // list and preferences are the UI thread's.
    std::shared_ptr<AccountCache> store = window_.Store();
    std::vector<std::string> accounts;
    for (const Profile& account : window_.Accounts()) accounts.push_back(account.Address);
    const auto removed = window_.StoredPreferences().find("me_removed");
    const bool meRemoved = removed != window_.StoredPreferences().end() && removed->second != 0;
    const std::string me = window_.T("Moi").toStdString();
    const auto finished = [this] {
        reading_ = false;
        ++reads_;
        if (std::exchange(again_, false)) Refresh();
    };
    using Read = std::pair<std::vector<Person>, std::vector<UsableAddress>>;
    RunInBackground<Read>(
        this,
        [store, accounts, meRemoved, me] {
            std::vector<Person> persons = LoadPersons(*store, accounts, meRemoved, me);
            std::vector<UsableAddress> addresses = UsableAddresses(persons);
            return Read{std::move(persons), std::move(addresses)};
        },
        [this, finished](Read read) {
            persons_ = std::move(read.first);
            addresses_ = std::move(read.second);
            finished();
            if (QWidget* page = window_.ScreenContent())
                for (RecipientInput* field : page->findChildren<RecipientInput*>()) field->BookChanged();
        },
        [this, finished](std::exception_ptr failure) {
            // The rows read before stay: a damaged card must not take the other suggestions away.
            window_.Log().Diagnostic("RecipientBook", failure);
            finished();
        });
}

}  // namespace tarnwick
