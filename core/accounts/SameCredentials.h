#pragma once
// Whether two credentials of an account are the same: the same sessions (by identity) and the same
// passwords. A job that took one at its start stops once the account was signed out or signed in
// again with another.
#include "accounts/AccountSecret.h"

namespace tarnwick {

inline bool SameCredentials(const AccountSecret& a, const AccountSecret& b) {
    return a.Google == b.Google && a.Microsoft == b.Microsoft && a.IncomingSecret == b.IncomingSecret &&
           a.OutgoingSecret == b.OutgoingSecret;
}

}  // namespace tarnwick
