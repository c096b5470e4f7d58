#pragma once
// Google accounts: the reader of the OAuth client file, the provider tests and the preset account. The
// installing of the client file, the OAuth flow and the token refresh are the sign-in's
// (signin/GoogleSignIn.h), which may reach the network.
#include <span>
#include <string>
#include <string_view>

#include "accounts/Profile.h"
#include "base/Bytes.h"
#include "base/Errors.h"

namespace tarnwick {

TARNWICK_EXCEPTION(GoogleMailException, Exception);

struct AccountSecret;

struct GoogleClientSecrets {
    std::string ClientId;
    std::string ClientSecret;
    bool operator==(const GoogleClientSecrets&) const = default;
};

class GoogleMail {
public:
    // Every OAuth client id Google issues ends with this (27 characters).
    static constexpr std::string_view kClientIdSuffix = ".apps.googleusercontent.com";
    static constexpr std::string_view kImapHost = "imap.gmail.com";
    static constexpr std::string_view kSmtpHost = "smtp.gmail.com";
    // The two consumer mail domains, with their at sign.
    static constexpr std::string_view kGmailDomain = "@gmail.com";
    static constexpr std::string_view kGooglemailDomain = "@googlemail.com";
    static constexpr std::string_view kDefaultColor = "#2563EB";

    // Scopes of the authorization, in the order they are asked.
    static constexpr std::string_view kScopeOpenId = "openid";
    static constexpr std::string_view kScopeEmail = "email";
    static constexpr std::string_view kScopeMail = "https://mail.google.com/";
    static constexpr std::string_view kScopeContacts = "https://www.googleapis.com/auth/carddav";
    static constexpr std::string_view kScopeCalendar = "https://www.googleapis.com/auth/calendar.events";
    static constexpr std::string_view kScopeCalendarList =
        "https://www.googleapis.com/auth/calendar.calendarlist.readonly";
    static constexpr std::string_view kScopeDirectory = "https://www.googleapis.com/auth/directory.readonly";

    // Reads and checks a desktop-application client file ("installed" → "client_id", "client_secret").
    // Throws GoogleMailException "Choisissez le fichier JSON d’un client OAuth Google de type
    // Application de bureau." for anything else.
    static GoogleClientSecrets Parse(std::span<const std::uint8_t> json);

    // The address ends with one of the consumer Gmail domains (ASCII letters in any case).
    static bool IsGmail(std::string_view address);
    // The preset IMAP/SMTP account of a Google address (validated).
    static Profile ProfileFor(const std::string& address);
    // The account uses Gmail's servers exactly as the preset does (SMTP on 465 with TLS or 587 with
    // STARTTLS); this switches on every Gmail-specific behaviour.
    static bool Matches(const Profile& profile);
    // Whether the account's Google session was granted the directory, respectively calendar-list, scope;
    // false without a secret or a Google session.
    static bool HasDirectory(const AccountSecret* secret);
    static bool HasList(const AccountSecret* secret);
    // Whether the Google session was granted the calendar (calendar true) or contacts scope.
    static bool Granted(const AccountSecret& secret, bool calendar);
};

}  // namespace tarnwick
