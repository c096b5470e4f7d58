#pragma once
// The address step of a new account and its server search. "Continuer" asks the window's discovery
// operation (autoconfig files, then DNS service records) for the servers of the address's domain, on the
// thread pool within 10 s: Google's servers lead to the Google page, found servers to a summary where
// only the password is asked, nothing found to the manual form. Exactly one search is current, the one
// whose source is the form's DiscoveryCancel; "Annuler", the back action and leaving the page drop it,
// and a search that is no longer current never writes into the form. UI thread only.
#include <exception>
#include <memory>
#include <optional>

#include "accounts/MailSettings.h"

class QWidget;

namespace tarnwick {

class Builders;
class InboxAccountForm;
class InboxNotices;
class PagesView;
class Verification;
class WindowServices;

// An indeterminate progress bar 4 high in the theme's colours, for the pages that wait on a search or a
// sign-in.
QWidget* BusyBar(Builders& w);

// The features the address step works with: the router's page titles, the account form it fills (and
// whose discovery operation it runs) and the notices (a failed search stays until the next try).
struct DiscoveryFeatures {
    PagesView& pages;
    InboxAccountForm& form;
    InboxNotices& notices;
};

// The window hands the account form its address step and the router its back and leave actions.
class InboxDiscovery {
public:
    // Made once by the window, after the features it works with.
    InboxDiscovery(WindowServices& window, DiscoveryFeatures features);
    InboxDiscovery(const InboxDiscovery&) = delete;
    InboxDiscovery& operator=(const InboxDiscovery&) = delete;

    // The address step, or the search view while a search runs.
    QWidget* AddressForm();
    // Back to the address step: the running search stops, the detected servers and logins go.
    void EditAddress();
    // Stops the running search; its late answer is ignored.
    void CancelDiscovery();
    // The summary of the detected servers, one row per server.
    QWidget* DetectedSettings(const MailSettings& settings);
    // DNS-built servers outside the domain of the typed address.
    bool ExternalDnsServer() const;
    bool Discovering() const;

private:
    WindowServices& window_;
    DiscoveryFeatures features_;
    void Continue();
    void Found(const std::shared_ptr<Verification>& search, std::optional<MailSettings> result);
    void SearchFailed(const std::shared_ptr<Verification>& search, std::exception_ptr failure);
    void EndSearch(const std::shared_ptr<Verification>& search);
    bool Current(const std::shared_ptr<Verification>& search) const;
    void Redraw();
};

}  // namespace tarnwick
