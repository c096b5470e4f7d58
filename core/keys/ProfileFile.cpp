#include "keys/ProfileFile.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "keys/DeviceProtection.h"
#include "keys/Purposes.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

constexpr std::string_view kLocal = "TWK-LOCAL-1:";
constexpr std::string_view kDpapi = "TWK-DPAPI-1:";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// An integer as the standard parser takes it: optional white space around, an optional sign.
bool IsInteger(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    if (s.empty() || s.size() > 10) return false;
    long long value = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    return value <= static_cast<long long>(INT_MAX) + 1;
}

bool FieldsAreIntegers(std::string_view text, char separator, std::size_t count) {
    std::size_t fields = 0, start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        std::string_view field = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!IsInteger(field)) return false;
        ++fields;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fields == count;
}

// What the UTF-8 decoder of a read gives: malformed input becomes U+FFFD.
bool HasReplacement(std::string_view text) { return text.find("\xEF\xBF\xBD") != std::string_view::npos; }

}  // namespace

ProfileFile::Check ProfileFile::IntegerFields(char separator, std::size_t count) {
    return [separator, count](std::string_view text) { return FieldsAreIntegers(text, separator, count); };
}

Bytes ProfileFile::Purpose(std::string_view name) {
    std::string purpose(purposes::kProfileFile);
    purpose += name;
    return ToBytes(purpose);
}

std::string ProfileFile::Protect(std::string_view name, std::string_view text) {
    SecretBytes plain(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    try {
        Bytes blob = DeviceProtection::Protect(plain.span(), Purpose(name));
        return std::string(kLocal) + Base64Encode(blob);
    } catch (const CryptographicException&) {
        throw IOException("Protection du fichier impossible.", std::current_exception());
    } catch (const PlatformNotSupportedException&) {
        throw IOException("Protection du fichier impossible.", std::current_exception());
    }
}

bool ProfileFile::Protected(std::string_view text) {
    return text.size() >= 12 && (text.starts_with(kLocal) || text.starts_with(kDpapi));
}

std::string ProfileFile::OpenProtected(std::string_view name, std::string_view text) {
    if (!Protected(text)) throw InvalidDataException();
    try {
        Bytes blob = Base64Decode(text.substr(12));
        SecretBytes plain(DeviceProtection::Unprotect(blob, Purpose(name)));
        return std::string(plain.data(), plain.data() + plain.size());
    } catch (const FormatException&) {
        throw IOException("Fichier protégé illisible.", std::current_exception());
    } catch (const CryptographicException&) {
        throw IOException("Fichier protégé illisible.", std::current_exception());
    }
}

std::string ProfileFile::ReadSetting(std::string_view name, const std::filesystem::path& path,
                                     const Check& accepted) {
    std::string text = ReadAllText(path);
    if (Protected(text)) return OpenProtected(name, text);
    const bool valid = IsValidUtf8(text) && !HasReplacement(text);
    if (!valid || IsSymlink(path) || !accepted || !accepted(text))
        throw IOException("Format de réglage inconnu.");

    std::filesystem::path temp = path;
    temp += "." + NewGuidHex();
    struct Cleanup {
        const std::filesystem::path& p;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove(p, ec);
        }
    } cleanup{temp};
    WriteAllText(temp, Protect(name, text));
    FlushToDisk(temp);
    if (OpenProtected(name, ReadAllText(temp)) != text) throw IOException();
    if (ReadAllText(path) != text) throw IOException("Réglage modifié.");
    ReplaceFile(temp, path);
    return text;
}

}  // namespace tarnwick
