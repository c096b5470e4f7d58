#include "mail/ScramClient.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Random.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

// Written this way so that the literals are not taken for sentences of the user's.
[[noreturn]] void Refuse(const char* reason) { throw ScramException(reason); }

const EVP_MD* Algorithm(ScramClient::Hash hash) {
    return hash == ScramClient::Hash::Sha256 ? EVP_sha256() : EVP_sha1();
}

SecretBytes Hmac(const EVP_MD* md, std::span<const std::uint8_t> key, std::string_view data) {
    SecretBytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
             data.size(), out.data(), &length) == nullptr ||
        length != out.size())
        throw CryptographicException();
    return out;
}

SecretBytes Digest(const EVP_MD* md, std::span<const std::uint8_t> data) {
    SecretBytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1 || length != out.size())
        throw CryptographicException();
    return out;
}

// The attributes of a SCRAM message ("a=value,b=value"), in order. A value may hold "=" (Base64);
// an attribute is one letter.
struct Attribute {
    char name;
    std::string_view value;
};

std::vector<Attribute> Attributes(std::string_view message) {
    std::vector<Attribute> out;
    for (;;) {
        const std::size_t comma = message.find(',');
        const std::string_view item = message.substr(0, comma);
        const char name = item.empty() ? '\0' : item[0];
        if (item.size() < 2 || item[1] != '=' || !((name >= 'a' && name <= 'z') || (name >= 'A' && name <= 'Z')))
            Refuse("malformed attribute");
        out.push_back({name, item.substr(2)});
        if (comma == std::string_view::npos) return out;
        message.remove_prefix(comma + 1);
    }
}

// printable = %x21-2B / %x2D-7E: what a nonce may hold.
bool Printable(std::string_view text) {
    for (const char c : text)
        if (c < 0x21 || c > 0x7E || c == ',') return false;
    return true;
}

Bytes DecodeBase64(std::string_view text, const char* what) {
    try {
        return Base64Decode(text);
    } catch (const FormatException&) {
        Refuse(what);
    }
}

// saslname: "=" and "," are written "=3D" and "=2C".
std::string SaslName(std::string_view user) {
    std::string out;
    out.reserve(user.size());
    for (const char c : user) {
        if (c == '=') out += "=3D";
        else if (c == ',') out += "=2C";
        else out += c;
    }
    return out;
}

// The client-first header without channel binding, and its Base64 for "c=".
constexpr std::string_view kGs2Header = "n,,";
constexpr std::string_view kChannelBinding = "biws";

// The salted password (PBKDF2 over the password, thousands of HMAC rounds: most of a login's own CPU) of
// earlier exchanges, kept in this process for the next login to the same server, which gives the same
// salt and count again (as the SCRAM text allows). Found by the hash, the salt, the count and a digest
// of the password, so another password never gets it; at most a few, all forgotten when full.
class SaltedPasswords {
public:
    static SecretBytes Get(ScramClient::Hash hash, const EVP_MD* md, std::string_view password, const Bytes& salt,
                           std::uint64_t iterations) {
        static SaltedPasswords kept;
        const SecretBytes digest = Digest(EVP_sha256(), std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
        Key key{hash, salt, iterations, Bytes(digest.span().begin(), digest.span().end())};
        {
            std::lock_guard lock(kept.mutex_);
            if (auto at = kept.entries_.find(key); at != kept.entries_.end()) return at->second;
        }
        SecretBytes salted(static_cast<std::size_t>(EVP_MD_get_size(md)));
        if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                              static_cast<int>(iterations), md, static_cast<int>(salted.size()), salted.data()) != 1)
            throw CryptographicException();
        std::lock_guard lock(kept.mutex_);
        if (kept.entries_.size() >= kMost) kept.entries_.clear();
        kept.entries_.insert_or_assign(std::move(key), salted);
        return salted;
    }

private:
    static constexpr std::size_t kMost = 16;
    struct Key {
        ScramClient::Hash hash;
        Bytes salt;
        std::uint64_t iterations;
        Bytes password;  // its SHA-256
        ~Key() { Wipe(password); }
        Key(ScramClient::Hash h, Bytes s, std::uint64_t i, Bytes p) : hash(h), salt(std::move(s)), iterations(i), password(std::move(p)) {}
        Key(Key&&) = default;
        bool operator<(const Key& other) const {
            return std::tie(hash, salt, iterations, password) < std::tie(other.hash, other.salt, other.iterations, other.password);
        }
    };
    std::mutex mutex_;
    std::map<Key, SecretBytes> entries_;
};

}  // namespace

std::optional<ScramClient::Hash> ScramClient::ForMechanism(std::string_view mechanism) {
    if (EqualsAsciiIgnoreCase(mechanism, "SCRAM-SHA-256")) return Hash::Sha256;
    if (EqualsAsciiIgnoreCase(mechanism, "SCRAM-SHA-1")) return Hash::Sha1;
    return std::nullopt;
}

std::string ScramClient::NewNonce() { return Base64Encode(RandomBytes(24)); }

ScramClient::ScramClient(Hash hash, std::string_view user, std::string nonce) : hash_(hash), nonce_(std::move(nonce)) {
    if (nonce_.empty() || !Printable(nonce_)) throw ArgumentException();
    clientFirst_ = std::string(kGs2Header) + "n=" + SaslName(user) + ",r=" + nonce_;
}

std::string ScramClient::ClientFinal(std::string_view serverFirst, std::string_view password) {
    if (!serverSignature_.empty()) throw InvalidOperationException();
    const std::vector<Attribute> attributes = Attributes(serverFirst);
    // server-first-message = [reserved-mext ","] nonce "," salt "," iteration-count ["," extensions]
    if (attributes[0].name == 'm') Refuse("mandatory extension");
    if (attributes.size() < 3 || attributes[0].name != 'r' || attributes[1].name != 's' || attributes[2].name != 'i')
        Refuse("server-first lacks r, s or i");
    const std::string_view nonce = attributes[0].value;
    // The server's nonce must extend ours: our fresh part is what ties the proof to this exchange alone.
    if (nonce.size() <= nonce_.size() || !nonce.starts_with(nonce_) || !Printable(nonce))
        Refuse("server nonce does not extend ours");
    const Bytes salt = DecodeBase64(attributes[1].value, "salt is not Base64");
    if (salt.empty()) Refuse("empty salt");
    const std::string_view count = attributes[2].value;
    if (count.empty()) Refuse("iteration count is not a number");
    std::uint64_t iterations = 0;  // held at MaxIterations + 1 once beyond it: no overflow
    for (const char c : count) {
        if (c < '0' || c > '9') Refuse("iteration count is not a number");
        iterations = std::min<std::uint64_t>(iterations * 10 + static_cast<std::uint64_t>(c - '0'), MaxIterations + 1ull);
    }
    if (iterations < MinIterations) Refuse("iteration count below 4096");
    if (iterations > MaxIterations) Refuse("iteration count beyond the client's bound");

    if (password.size() > static_cast<std::size_t>(INT32_MAX) || salt.size() > static_cast<std::size_t>(INT32_MAX))
        throw ArgumentOutOfRangeException();
    const EVP_MD* md = Algorithm(hash_);
    const SecretBytes salted = SaltedPasswords::Get(hash_, md, password, salt, iterations);
    const std::string withoutProof = "c=" + std::string(kChannelBinding) + ",r=" + std::string(nonce);
    const std::string authMessage =
        clientFirst_.substr(kGs2Header.size()) + "," + std::string(serverFirst) + "," + withoutProof;
    SecretBytes clientKey = Hmac(md, salted.span(), "Client Key");
    const SecretBytes storedKey = Digest(md, clientKey.span());
    const SecretBytes clientSignature = Hmac(md, storedKey.span(), authMessage);
    for (std::size_t i = 0; i < clientKey.size(); ++i) clientKey[i] ^= clientSignature[i];  // now the proof
    const SecretBytes serverKey = Hmac(md, salted.span(), "Server Key");
    serverSignature_ = Hmac(md, serverKey.span(), authMessage);
    std::string proof = Base64Encode(clientKey.span());
    std::string message;
    message.reserve(withoutProof.size() + 3 + proof.size());  // no copy of the proof left behind by growth
    message.append(withoutProof).append(",p=").append(proof);
    Wipe(proof);
    return message;
}

void ScramClient::CheckServerFinal(std::string_view serverFinal) const {
    if (serverSignature_.empty()) throw InvalidOperationException();
    // server-final-message = (server-error / verifier) ["," extensions]
    const std::vector<Attribute> attributes = Attributes(serverFinal);
    if (attributes[0].name == 'e') {
        const bool credentials = attributes[0].value == "invalid-proof" || attributes[0].value == "unknown-user";
        Refuse(credentials ? ScramException::kCredentialsRefused.data() : "server error");
    }
    if (attributes[0].name != 'v') Refuse("server-final lacks v");
    const Bytes signature = DecodeBase64(attributes[0].value, "server signature is not Base64");
    if (!FixedTimeEquals(signature, serverSignature_.span())) Refuse("wrong server signature");
}

}  // namespace tarnwick
