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

class Inbox;
class Verification;

// An indeterminate progress bar 4 high in the theme's colours, for the pages that wait on a search or a
// sign-in.
QWidget* BusyBar(Inbox& w);

class InboxDiscovery {
public:
    virtual ~InboxDiscovery() = default;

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

protected:
    InboxDiscovery() = default;
    // Hands the account form its address step and the router its back and leave actions.
    void StartDiscovery();

private:
    virtual Inbox& Window() = 0;
    const Inbox& Window() const { return const_cast<InboxDiscovery*>(this)->Window(); }
    void Continue();
    void Found(const std::shared_ptr<Verification>& search, std::optional<MailSettings> result);
    void SearchFailed(const std::shared_ptr<Verification>& search, std::exception_ptr failure);
    void EndSearch(const std::shared_ptr<Verification>& search);
    bool Current(const std::shared_ptr<Verification>& search) const;
    void Redraw();
};

}  // namespace tarnwick
