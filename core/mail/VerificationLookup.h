#pragma once
// The verification mail of the sync service, found on the account's own server so that the user need
// not copy its code: the service sends a message to the address being proved, with the header
// "X-Tarnwick-Verification" set to the 32-hexadecimal marker of its challenge and a plain body that
// starts with "Votre code Tarnwick : " and six digits. Nothing is stored or changed on the server.
//
// The look-up is bounded so that the wizard can repeat it: on IMAP the last three UIDs of a header
// search are downloaded, on POP3 the last eight messages are examined, each under 64 KiB, with a
// header-only TOP first where the server allows it. The client is closed without LOGOUT or QUIT.
// Login, network and protocol failures pass unchanged; anything that is not the verification mail for
// this marker and address is "nothing found".
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

typedef struct _GMimeMessage GMimeMessage;

namespace tarnwick {

class MailTransport;

class VerificationLookup {
public:
    static constexpr std::size_t kImapMessages = 3;
    static constexpr std::size_t kPop3Messages = 8;
    static constexpr std::size_t kPop3LargestMessage = 65'536;  // this size and above is passed over

    explicit VerificationLookup(const MailTransport& transport) : transport_(transport) {}

    std::optional<std::string> Find(const std::string& marker, std::stop_token stop) const;
    // The code of one message when it is the verification mail for this marker and address.
    static std::optional<std::string> Extract(GMimeMessage* message, std::string_view marker, std::string_view address);
    // 32 hexadecimal digits of either case.
    static bool ValidMarker(std::string_view marker);

private:
    std::optional<std::string> FindImap(const std::string& marker, std::stop_token stop) const;
    std::optional<std::string> FindPop3(const std::string& marker, std::stop_token stop) const;
    const MailTransport& transport_;
};

}  // namespace tarnwick
