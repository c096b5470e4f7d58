// libFuzzer target over the server's SCRAM messages. The input is "<hash>\n<server-first>\n<server-final>"
// with hash "1" for SCRAM-SHA-1 (the client nonce of RFC 5802's exchange), else SCRAM-SHA-256 (RFC 7677's).
// A message may be refused only with ScramException; a server-first message that is accepted extends our
// nonce, and the client's answer is "c=biws,r=<that nonce>,p=<proof>" in printable ASCII. Anything else is
// a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/ScramClient.h"
#include "support/FuzzChecks.h"

namespace {

// The iteration count costs its own time, up to MaxIterations (a bound the tests hold): counts far
// above what servers use are left out here, so that the run spends its time on the parsing.
bool AsksManyIterations(std::string_view message) {
    for (std::size_t at = 0; (at = message.find("i=", at)) != std::string_view::npos; at += 2) {
        std::size_t digits = 0;
        while (at + 2 + digits < message.size() && message[at + 2 + digits] >= '0' && message[at + 2 + digits] <= '9')
            ++digits;
        if (digits > 5 || (digits == 5 && message.substr(at + 2, 5) > "20000")) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::Require;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t first = input.find('\n');
    if (first == std::string_view::npos) return 0;
    const std::string_view rest = input.substr(first + 1);
    const std::size_t second = rest.find('\n');
    const std::string_view serverFirst = rest.substr(0, second);
    const std::string_view serverFinal = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);
    if (AsksManyIterations(serverFirst)) return 0;
    const bool sha1 = input.substr(0, first) == "1";
    const std::string nonce = sha1 ? "fyko+d2lbbFgONRv9qkxdawL" : "rOprNGfwEbeRWgbNEkqO";
    ScramClient scram(sha1 ? ScramClient::Hash::Sha1 : ScramClient::Hash::Sha256, "user", nonce);
    std::string clientFinal;
    try {
        clientFinal = scram.ClientFinal(serverFirst, "pencil");
    } catch (const ScramException&) {
        return 0;
    }
    Require(clientFinal.starts_with("c=biws,r=" + nonce), "the answer does not carry our nonce");
    const std::size_t proof = clientFinal.find(",p=");
    Require(proof != std::string::npos && proof > 9 + nonce.size(), "the answer extends no nonce or has no proof");
    for (const char c : clientFinal) Require(c > 0x20 && c < 0x7F, "the answer is not printable ASCII");
    try {
        scram.CheckServerFinal(serverFinal);
    } catch (const ScramException&) {
    }
    return 0;
}
