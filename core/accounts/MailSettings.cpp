#include "accounts/MailSettings.h"

namespace tarnwick {

std::string MailSettings::ToString() const {
    return "MailSettings { Incoming = " + Incoming.ToString() + ", Outgoing = " + Outgoing.ToString() +
           ", Source = " + (Source == DiscoverySource::Dns ? "Dns" : "Autoconfig") +
           ", MailcowHost = " + MailcowHost.value_or("") + " }";
}

}  // namespace tarnwick
