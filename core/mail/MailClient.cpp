#include "mail/MailClient.h"

#include <libetpan/libetpan.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "base/Encoding.h"
#include "mail/MailErrors.h"
#include "mail/ScramClient.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

std::string Base64Of(std::string_view text) {
    return Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The SASL message a yes carries, when its text is one (Base64); none for the server's own words.
std::optional<Bytes> MessageOf(std::string_view text) {
    if (text.empty()) return std::nullopt;
    try {
        return Base64Decode(text);
    } catch (const FormatException&) {
        return std::nullopt;
    }
}

}  // namespace

void MailClient::SetTimeout(std::chrono::milliseconds timeout) {
    timeout_ = timeout;
    if (wire_) wire_->SetTimeout(timeout);
}

void MailClient::Connect(const std::string& host, int port, bool startTls, std::stop_token stop) {
    if (wire_) throw InvalidOperationException();
    wire_ = std::make_unique<MailWire>(host, port, !startTls, timeout_, stop);
    wire_->LimitLiterals(LiteralLimit());
    const bool greeted = Call(stop, [&] {
        bool ok = Greet(wire_->Stream());
        wire_->Release();  // the session owns the stream now, also when it closed it on failure
        return ok;
    });
    if (!greeted) ThrowCallFailure(false, "greeting: " + Reply());
    connected_ = true;
    auto clear = [](const char* why) {
        return TlsRequiredException(mailtext::TlsRequired, std::make_exception_ptr(std::runtime_error(why)));
    };
    // A session that is logged in before any upgrade can no longer be upgraded (RFC 3501 6.2.1): whoever
    // answered in clear would be the one the client speaks to.
    if (startTls && PreAuthenticated()) throw clear("logged in by the greeting, in clear");
    Refresh(stop);
    if (!startTls) return;
    if (!OffersStartTls()) throw clear("STARTTLS not offered");
    const bool accepted = Call(stop, [&] { return RequestStartTls(); });
    if (!accepted && wire_->LastFault() != MailWire::Fault::None) wire_->ThrowFault();
    // The library refuses an answer followed by more bytes in the same read itself: that is injection too.
    if (wire_->DataAhead()) throw clear("data ahead of the TLS handshake");
    if (!accepted) throw clear("STARTTLS refused");
    wire_->StartTls(stop);
    Refresh(stop);  // what the server said in clear is not to be trusted (RFC 3207, 2595)
}

void MailClient::Disconnect(std::stop_token stop) {
    if (!IsConnected()) return;
    Call(stop, [&] { Goodbye(); });
    connected_ = false;
    ThrowIfCancelled(stop);
}

bool MailClient::Announces(const std::string& mechanism) const {
    return std::find(mechanisms_.begin(), mechanisms_.end(), UpperInvariant(mechanism)) != mechanisms_.end();
}

bool MailClient::Has(const std::string& capability) const {
    return std::find(capabilities_.begin(), capabilities_.end(), UpperInvariant(capability)) != capabilities_.end();
}

std::string MailClient::PasswordMechanism(const std::vector<std::string>& announced) {
    // Only mechanisms that need nothing but a user name and a password, strongest first. One name only:
    // libetpan writes it into the AUTHENTICATE/AUTH command as it is.
    static const char* const usable[] = {"SCRAM-SHA-256", "SCRAM-SHA-1", "PLAIN", "LOGIN"};
    for (const char* mechanism : usable)
        if (std::find(announced.begin(), announced.end(), mechanism) != announced.end()) return mechanism;
    return {};
}

// The steps are the same on every protocol; only the framing of the lines differs (classify). A
// challenge is answered by the step the exchange is at: client-first for an empty first challenge when
// it was not on the command line, client-final for the server-first message, an empty line once the
// server-final message proved the server. Library SASL is not used: Cyrus builds an HMAC context for
// each of SCRAM's thousands of iterations (milliseconds of CPU per login), and libetpan takes its yes
// without asking whether the server proved anything.
std::string MailClient::ScramLogin(mailstream* stream, const std::string& mechanism, const std::string& command,
                                   std::size_t initialResponseUpTo, const std::string& user,
                                   const std::string& password,
                                   const std::function<SaslLine(std::string_view)>& classify, std::stop_token stop) {
    const std::optional<ScramClient::Hash> hash = ScramClient::ForMechanism(mechanism);
    if (!IsConnected() || stream == nullptr || !hash) throw InvalidOperationException();
    ScramClient scram(*hash, user, ScramClient::NewNonce());
    const std::string withResponse = command + " " + Base64Of(scram.ClientFirst());
    const bool initialResponse = withResponse.size() <= initialResponseUpTo;
    enum class Step { ClientFirst, ClientFinal, ServerFinal, Proved } step =
        initialResponse ? Step::ClientFinal : Step::ClientFirst;
    const char* refusal = nullptr;  // the client's own reason to fail the login
    // The answer to one challenge (Base64). A refusal sets refusal or throws ScramException
    // (FormatException for a challenge that is not Base64).
    auto answerTo = [&](std::string_view challenge) -> std::string {
        switch (step) {
        case Step::ClientFirst:  // the server's first challenge is empty
            step = Step::ClientFinal;
            return Base64Of(scram.ClientFirst());
        case Step::ClientFinal: {
            std::string final = scram.ClientFinal(ToString(Base64Decode(challenge)), password);
            std::string answer = Base64Of(final);
            Wipe(final);
            step = Step::ServerFinal;
            return answer;
        }
        case Step::ServerFinal:
            scram.CheckServerFinal(ToString(Base64Decode(challenge)));
            step = Step::Proved;
            return {};
        case Step::Proved:
            break;
        }
        refusal = "challenge after the server-final message";
        return {};
    };
    std::string completion;
    bool yes = false;
    const int r = Call(stop, [&] {
        if (!WriteLine(stream, initialResponse ? withResponse : command)) return -1;
        std::unique_ptr<MMAPString, void (*)(MMAPString*)> buffer(mmap_string_new(""), mmap_string_free);
        if (!buffer) throw std::bad_alloc();
        for (;;) {
            if (mailstream_read_line(stream, buffer.get()) == nullptr) return -1;
            const std::string_view line = WithoutLineEnd(std::string_view(buffer->str, buffer->len));
            const SaslLine seen = classify(line);
            if (seen.What == SaslLine::Other) continue;
            if (seen.What != SaslLine::Challenge) {
                completion = line;
                yes = seen.What == SaslLine::Success;
                // Where the protocol lets the server-final message come with the yes (RFC 4954 4, RFC 5034 4).
                const std::optional<Bytes> data = MessageOf(seen.Data);
                if (yes && refusal == nullptr && step == Step::ServerFinal && data) {
                    try {
                        scram.CheckServerFinal(ToString(*data));
                        step = Step::Proved;
                    } catch (const ScramException& e) {
                        refusal = e.reason();
                    }
                }
                return 0;
            }
            // Once cancelled, a server that goes on asking is not answered any more.
            if (refusal != nullptr) return 0;
            std::string answer;
            try {
                answer = answerTo(seen.Data);
            } catch (const ScramException& e) {
                refusal = e.reason();
            } catch (const FormatException&) {
                refusal = "challenge is not Base64";
            }
            if (refusal != nullptr) answer = "*";
            mailstream_set_privacy(stream, 0);  // the proof stays out of the library's debug log
            const bool written = WriteLine(stream, answer);
            mailstream_set_privacy(stream, 1);
            Wipe(answer);
            if (!written) return -1;
        }
    });
    if (r != 0) ThrowCallFailure(true, mechanism + ": connection");
    auto unproved = [&](std::string why) {
        return ServerIdentityException(mailtext::ServerUnproved, "",
                                       std::make_exception_ptr(std::runtime_error(mechanism + ": " + why)));
    };
    // A server that turned our proof down says the password is wrong: that is a login refusal.
    if (refusal != nullptr && refusal == ScramException::kCredentialsRefused)
        ThrowCallFailure(true, mechanism + ": " + refusal);
    if (refusal != nullptr) throw unproved(refusal);
    if (!yes) ThrowCallFailure(true, mechanism + ": " + completion);
    if (step != Step::Proved) throw unproved("completed without the server's signature");
    return completion;
}

void MailClient::ThrowCallFailure(bool authentication, std::string detail) const {
    if (wire_ && wire_->LastFault() != MailWire::Fault::None) wire_->ThrowFault();
    auto inner = std::make_exception_ptr(std::runtime_error(std::move(detail)));
    if (authentication) throw MailAuthenticationException(mailtext::LoginRefused, "", inner);
    std::rethrow_exception(Refusal(inner));
}

}  // namespace tarnwick
