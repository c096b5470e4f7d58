#include "support/ScramScript.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tarnwick::testing {
namespace {

using Bytes = std::vector<unsigned char>;

std::string Encode(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string Decode(const std::string& text) {
    if (text.empty()) return {};
    std::string out(3 * (text.size() / 4) + 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) throw std::invalid_argument("not Base64");
    std::size_t size = static_cast<std::size_t>(n);
    for (auto i = text.rbegin(); i != text.rend() && *i == '='; ++i) --size;  // the padding's zero bytes
    out.resize(size);
    return out;
}

std::string Hmac(const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string Sha256(const std::string& data) {
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string Xor(std::string a, const std::string& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] = static_cast<char>(a[i] ^ b[i]);
    return a;
}

const std::string kSalt = "tarnwick-salt";
constexpr int kIterations = 4096;

// The framing of one protocol's SASL lines.
struct Framing {
    ScramScript::Protocol protocol;
    std::string Challenge(const std::string& base64) const {
        return (protocol == ScramScript::Protocol::Smtp ? "334 " : "+ ") + base64 + "\r\n";
    }
    std::string Yes(const std::string& tag, const std::string& data) const {
        switch (protocol) {
            case ScramScript::Protocol::Imap:
                return tag + " OK [CAPABILITY IMAP4rev1] logged in\r\n";
            case ScramScript::Protocol::Pop3:
                return "+OK " + (data.empty() ? "logged in" : data) + "\r\n";
            case ScramScript::Protocol::Smtp:
                return "235 " + (data.empty() ? "2.7.0 accepted" : data) + "\r\n";
        }
        return {};
    }
    std::string No(const std::string& tag) const {
        switch (protocol) {
            case ScramScript::Protocol::Imap:
                return tag + " NO [AUTHENTICATIONFAILED] failed\r\n";
            case ScramScript::Protocol::Pop3:
                return "-ERR [AUTH] failed\r\n";
            case ScramScript::Protocol::Smtp:
                return "535 5.7.8 failed\r\n";
        }
        return {};
    }
};

// One conversation's exchange, from the AUTH command on.
struct Conversation {
    enum class Step { Idle, ClientFirst, ClientFinal, Empty } step = Step::Idle;
    std::string tag, clientFirstBare, serverFirst;
};

}  // namespace

const char* ScramScript::Name(Protocol protocol) {
    switch (protocol) {
        case Protocol::Imap:
            return "IMAP";
        case Protocol::Pop3:
            return "POP3";
        case Protocol::Smtp:
            return "SMTP";
    }
    return "";
}

ScriptedServer::Script ScramScript::Make(Protocol protocol, const std::string& password, const Bend& bend,
                                         const TestCa::Issued& tls) {
    auto state = std::make_shared<Conversation>();
    const Framing framing{protocol};
    // The server-first challenge for this client-first message (decoded).
    auto first = [=](const std::string& clientFirst) {
        const std::string bare = clientFirst.substr(clientFirst.find("n=", 1));  // without "n,,"
        const std::string nonce = bare.substr(bare.find(",r=") + 3);
        const std::string honest =
            "r=" + nonce + "3rfcNHYJY1ZVvWVs7j,s=" + Encode(kSalt) + ",i=" + std::to_string(kIterations);
        state->clientFirstBare = bare;
        state->serverFirst = bend.ServerFirst ? bend.ServerFirst(honest, nonce) : honest;
        state->step = Conversation::Step::ClientFinal;
        return framing.Challenge(state->serverFirst.empty() ? "%%%" : Encode(state->serverFirst));
    };
    auto final = [=](const std::string& clientFinal) {
        const auto at = clientFinal.find(",p=");
        if (at == std::string::npos) return framing.No(state->tag);
        const std::string withoutProof = clientFinal.substr(0, at);
        const std::string auth = state->clientFirstBare + "," + state->serverFirst + "," + withoutProof;
        std::string salted(SHA256_DIGEST_LENGTH, '\0');
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(kSalt.data()),
                          static_cast<int>(kSalt.size()), kIterations, EVP_sha256(),
                          static_cast<int>(salted.size()), reinterpret_cast<unsigned char*>(salted.data()));
        const std::string storedKey = Sha256(Hmac(salted, "Client Key"));
        const std::string clientKey = Xor(Decode(clientFinal.substr(at + 3)), Hmac(storedKey, auth));
        if (Sha256(clientKey) != storedKey) return framing.No(state->tag);
        const std::string serverFinal =
            bend.ServerFinal.value_or("v=" + Encode(Hmac(Hmac(salted, "Server Key"), auth)));
        if (serverFinal.empty()) return framing.Yes(state->tag, "");
        if (bend.FinalWithYes) return framing.Yes(state->tag, Encode(serverFinal));
        state->step = Conversation::Step::Empty;
        return framing.Challenge(Encode(serverFinal));
    };
    // The AUTH command, with or without the client-first message as its last word.
    auto command = [=](const std::string& line) {
        state->tag = line.substr(0, line.find(' '));
        const std::string mechanism = "SCRAM-SHA-256";
        const std::string rest = line.substr(line.find(mechanism) + mechanism.size());
        if (rest.size() > 1) return first(Decode(rest.substr(1)));
        state->step = Conversation::Step::ClientFirst;
        return framing.Challenge("");
    };
    // Every other line of the exchange: the client's answers, or "*" when it cancels.
    auto answer = [=](const std::string& line) {
        const Conversation::Step step = std::exchange(state->step, Conversation::Step::Idle);
        if (line == "*" || step == Conversation::Step::Idle) return framing.No(state->tag);
        if (step == Conversation::Step::ClientFirst) return first(Decode(line));
        if (step == Conversation::Step::ClientFinal) return final(Decode(line));
        return line.empty() ? framing.Yes(state->tag, "") : framing.No(state->tag);
    };

    ScriptedServer::Script script;
    script.Tls = tls;
    switch (protocol) {
        case Protocol::Imap: {
            const std::string capabilities = "IMAP4rev1 SASL-IR AUTH=PLAIN AUTH=SCRAM-SHA-256";
            script.Greeting = "* OK [CAPABILITY " + capabilities + "] ready\r\n";
            script.Tagged = true;
            script.Unknown = "{tag} BAD what\r\n";
            script.Rules = {
                {"CAPABILITY", "* CAPABILITY " + capabilities + "\r\n{tag} OK done\r\n"},
                {"AUTHENTICATE SCRAM-SHA-256", "", command},
                {"EXAMINE", "* 0 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n{tag} OK [READ-ONLY] examined\r\n"},
                {"LOGOUT", "* BYE\r\n{tag} OK bye\r\n"},
                {"", "", answer}};
            break;
        }
        case Protocol::Pop3:
            script.Greeting = "+OK ready\r\n";
            script.Unknown = "-ERR what\r\n";
            script.Rules = {{"CAPA", "+OK\r\nUIDL\r\nUSER\r\nSASL SCRAM-SHA-256 PLAIN\r\n.\r\n"},
                            {"AUTH SCRAM-SHA-256", "", command},
                            {"QUIT", "+OK bye\r\n"},
                            {"", "", answer}};
            break;
        case Protocol::Smtp:
            script.Greeting = "220 ready\r\n";
            script.Unknown = "500 what\r\n";
            script.Rules = {{"EHLO", "250-hello\r\n250-AUTH PLAIN SCRAM-SHA-256\r\n250 8BITMIME\r\n"},
                            {"AUTH SCRAM-SHA-256", "", command},
                            {"QUIT", "221 bye\r\n"},
                            {"", "", answer}};
            break;
    }
    return script;
}

}  // namespace tarnwick::testing
