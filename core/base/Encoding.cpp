#include "base/Encoding.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "base/Errors.h"

namespace tarnwick {
namespace {

// EVP's block coders take int lengths: longer input goes through in pieces of whole groups.
constexpr std::size_t kPlainPiece = 3 * (1u << 20);
constexpr std::size_t kTextPiece = 4 * (1u << 20);

std::string Hex(std::span<const std::uint8_t> bytes, bool lower) {
    if (bytes.empty()) return {};
    std::string out(bytes.size() * 2 + 1, '\0');
    std::size_t length = 0;
    if (OPENSSL_buf2hexstr_ex(out.data(), out.size(), &length, bytes.data(), static_cast<long>(bytes.size()), '\0') != 1)
        throw FormatException("Hex");
    out.resize(length - 1);  // the count includes the terminating NUL
    if (lower) std::transform(out.begin(), out.end(), out.begin(), [](char c) { return std::tolower(static_cast<unsigned char>(c)); });
    return out;
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += kPlainPiece) {
        const auto piece = bytes.subspan(at, std::min(kPlainPiece, bytes.size() - at));
        const std::size_t start = out.size();
        out.resize(start + (piece.size() + 2) / 3 * 4 + 1);
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start), piece.data(),
                                            static_cast<int>(piece.size()));
        out.resize(start + static_cast<std::size_t>(written));
    }
    return out;
}

Bytes Base64Decode(std::string_view text) {
    // EVP_DecodeBlock is lenient where this decoder is strict: it trims white space and other separators at
    // both ends and reads "=" anywhere as zero bits. So the padding is checked here, and a piece that
    // decodes to fewer bytes than its groups hold had something trimmed; EVP refuses any other character.
    if (text.size() % 4 != 0) throw FormatException("Base64");
    if (text.empty()) return {};
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    if (text.find('=') != (padding == 0 ? std::string_view::npos : text.size() - padding)) throw FormatException("Base64");
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += kTextPiece) {
        const std::string_view piece = text.substr(at, kTextPiece);
        const std::size_t start = out.size();
        out.resize(start + piece.size() / 4 * 3);
        const int decoded = EVP_DecodeBlock(out.data() + start, reinterpret_cast<const unsigned char*>(piece.data()),
                                            static_cast<int>(piece.size()));
        if (decoded < 0 || static_cast<std::size_t>(decoded) != piece.size() / 4 * 3) throw FormatException("Base64");
    }
    out.resize(out.size() - padding);  // EVP counts the padding as zero bytes
    return out;
}

std::string Base64UrlEncode(std::span<const std::uint8_t> bytes) {
    std::string text = Base64Encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

Bytes Base64UrlDecode(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '+' || c == '/') throw FormatException("Base64");
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    if (standard.find('=') == std::string::npos) standard.append((4 - standard.size() % 4) % 4, '=');
    return Base64Decode(standard);
}

std::string HexLower(std::span<const std::uint8_t> bytes) { return Hex(bytes, true); }
std::string HexUpper(std::span<const std::uint8_t> bytes) { return Hex(bytes, false); }

std::optional<Bytes> HexDecode(std::string_view text) {
    // OpenSSL reads a C string: an embedded NUL would end the text early.
    if (text.size() % 2 != 0 || text.find('\0') != std::string_view::npos) return std::nullopt;
    Bytes out(text.size() / 2);
    const std::string terminated(text);
    std::size_t length = 0;
    if (OPENSSL_hexstr2buf_ex(out.data(), out.size(), &length, terminated.c_str(), '\0') != 1) return std::nullopt;
    return out;
}

}  // namespace tarnwick
