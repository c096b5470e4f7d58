#pragma once
// Page 4 of the router, the last step of adding a mailbox and the name and colour page of a stored
// account: the verified account, its name, the row of colour swatches, the choice of services to
// synchronise, and the button that stores it (InboxAccountCreation::FinishAccount). Without a verified
// account and without a store (the demonstration mailbox) it renames the first sample mailbox instead.
// UI thread only.
#include <functional>
#include <optional>

#include "onboarding/AccountPalette.h"

class QWidget;

namespace tarnwick {

class InboxAccountCreation;
class InboxAccountForm;
class InboxStart;
class PagesView;
class WindowServices;

// The features the page works with: the router (its page title), the account form it names, the
// account creation that stores it and the start sequence's side-bar rebuild.
struct CustomizeFeatures {
    PagesView& pages;
    InboxAccountForm& form;
    InboxAccountCreation& creation;
    InboxStart& start;
};

class InboxCustomize {
public:
    // Made once by the window, after the features it works with.
    InboxCustomize(WindowServices& window, CustomizeFeatures features);
    InboxCustomize(const InboxCustomize&) = delete;
    InboxCustomize& operator=(const InboxCustomize&) = delete;

    QWidget* Customize();
    // The colour page 4 opens with: a new account takes the palette colour after the stored accounts'
    // count; a stored one keeps its own.
    void SetAccountTone();

    // The contacts and calendar switches of a stored account, or without one of the account being set
    // up (the cloud feature's); none when there is nothing to show. This page shows them when the tested
    // account offers both services, the account status page for each account whose services are known.
    std::function<QWidget*(std::optional<int> account)> syncChoices;

private:
    WindowServices& window_;
    CustomizeFeatures features_;
    QWidget* Swatch(const AccountPalette::Swatch& swatch);
    void Save();
};

}  // namespace tarnwick
