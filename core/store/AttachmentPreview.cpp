/*
 * Turns one listed attachment into a preview held in memory. Read takes the byte limit from the
 * media type, lets the store copy the decoded content into a fixed buffer of that size, and then
 * sends the bytes down one of two paths. Text is converted strictly through ICU to UTF-16, scanned
 * for control characters and returned as UTF-8. Images are not decoded here: only the header is
 * walked for the dimensions, which Check bounds before the bytes are kept. Refusals are
 * exceptions, so a preview is returned only once its content has passed.
 */
#include "store/AttachmentPreview.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <streambuf>

#include "base/Errors.h"
#include "store/AccountCache.h"
#include "text/Case.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

// A stream buffer of a fixed size that refuses to grow: a write past its end throws
// NotSupportedException (the stream rethrows it, its exception mask holding badbit), so a file over the
// limit fails instead of being cut.
class FixedBuffer : public std::streambuf {
public:
    // The bytes start uninitialised, so only the first Written() of them mean anything. A file of
    // exactly limit bytes fits; overflow runs only for the byte after that.
    explicit FixedBuffer(std::size_t limit) : bytes_(new char[limit]) {
        setp(bytes_.get(), bytes_.get() + limit);
    }
    const std::uint8_t* Data() const { return reinterpret_cast<const std::uint8_t*>(bytes_.get()); }
    std::size_t Written() const { return static_cast<std::size_t>(pptr() - pbase()); }

protected:
    int_type overflow(int_type) override { throw NotSupportedException(); }

private:
    std::unique_ptr<char[]> bytes_;
};

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

std::u16string Strict(const char* charset, const std::uint8_t* bytes, std::size_t length) {
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(charset, &error));
    if (U_FAILURE(error)) throw InvalidOperationException();
    // Stop at the first malformed sequence rather than put in a replacement character.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    if (U_FAILURE(error)) throw InvalidOperationException();
    // A byte gives at most one UTF-16 unit in UTF-8 and half of one in UTF-16.
    std::u16string units(length + 1, u'\0');
    // The spare unit leaves room for ICU's terminator and keeps the buffer non-empty for empty
    // input. The call converts the input as a whole, so a sequence cut off at the end is an error
    // too.
    const int32_t count = ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()),
                                        reinterpret_cast<const char*>(bytes), static_cast<int32_t>(length), &error);
    if (U_FAILURE(error)) throw ArgumentException("bytes");
    units.resize(static_cast<std::size_t>(count));
    return units;
}

bool Forbidden(char16_t c) {
    if (c == u'\t' || c == u'\n' || c == u'\r') return false;
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Widened before shifting, so a top bit set gives a large positive number that Check refuses, not
// a negative one.
std::int64_t Big16(const std::uint8_t* at) { return (std::int64_t{at[0]} << 8) | at[1]; }
std::int64_t Big32(const std::uint8_t* at) {
    return (std::int64_t{at[0]} << 24) | (std::int64_t{at[1]} << 16) | (std::int64_t{at[2]} << 8) | at[3];
}

void ValidatePng(const std::uint8_t* b, std::size_t n) {
    static constexpr std::uint8_t kSignature[16] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
                                                    0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52};
    // 33 bytes cover the 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data, 4
    // checksum), so the reads at 16 and 20 stay inside.
    if (n <= 32 || !std::equal(kSignature, kSignature + 16, b)) throw InvalidDataException();
    AttachmentPreview::Check(Big32(b + 16), Big32(b + 20));
}

void ValidateJpeg(const std::uint8_t* b, std::size_t n) {
    if (n <= 3 || b[0] != 0xFF || b[1] != 0xD8) throw InvalidDataException();
    std::size_t at = 2;
    // At least four bytes must remain: the marker and its length field. The position never passes
    // n, so the unsigned subtraction cannot wrap.
    while (n - at > 3 && b[at] == 0xFF) {
        const std::size_t rest = n - at;
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // a fill byte
            at += 1;
            continue;
        }
        // A scan or the end before any frame header: no dimensions to check.
        if (marker == 0xDA || marker == 0xD9) throw InvalidDataException();
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // puts the next marker at 20.
        const auto length = static_cast<std::size_t>(Big16(b + at + 2));
        if (length < 2 || length > rest - 2) throw InvalidDataException();
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            // Length, precision, height, width and component count take 8 bytes; height comes
            // before width.
            if (length < 8) throw InvalidDataException();
            AttachmentPreview::Check(Big16(b + at + 7), Big16(b + at + 5));
            return;
        }
        at += length + 2;
    }
    throw InvalidDataException();
}

}  // namespace

std::size_t AttachmentPreview::Limit(std::string_view mediaType) {
    const std::string type = AsciiLower(mediaType);
    if (type == "text/plain" || type == "text/csv" || type == "text/markdown" || type == "application/json")
        return kTextLimit;
    if (type == "image/png" || type == "image/jpeg") return kImageLimit;
    return 0;
}

bool AttachmentPreview::Supported(const std::optional<FilePart>& part) {
    return part && Limit(part->MediaType) != 0;
}

std::string AttachmentPreview::DecodeText(const std::uint8_t* bytes, std::size_t length) {
    std::u16string text;
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        text = Strict("UTF-8", bytes + 3, length - 3);
    else if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        text = Strict("UTF-16LE", bytes + 2, length - 2);
    else if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        text = Strict("UTF-16BE", bytes + 2, length - 2);
    else
        text = Strict("UTF-8", bytes, length);
    // Checked after decoding because raw UTF-16 has zero bytes in ordinary text, and UTF-8 uses
    // 0x80 to 0x9F inside longer sequences.
    for (char16_t c : text)
        if (Forbidden(c)) throw InvalidDataException();
    return ToUtf8(text);
}

void AttachmentPreview::Check(std::int64_t width, std::int64_t height) {
    // The sides are bounded first, so the product cannot overflow. 4,000 by 4,000 just passes;
    // 8,192 by 1,954 gives 16,007,168 and fails.
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide || width * height > kMaxPixels)
        throw InvalidDataException();
}

void AttachmentPreview::ValidateImage(std::string_view mediaType, const std::uint8_t* bytes, std::size_t length) {
    if (EqualsAsciiIgnoreCase(mediaType, "image/png")) return ValidatePng(bytes, length);
    if (EqualsAsciiIgnoreCase(mediaType, "image/jpeg")) return ValidateJpeg(bytes, length);
    throw InvalidDataException();
}

AttachmentPreview AttachmentPreview::Read(const AccountCache& store, const MailFile& file,
                                          const AttachmentServer* server, std::stop_token stop) {
    const std::size_t limit = file.Part ? Limit(file.Part->MediaType) : 0;
    if (limit == 0) throw NotSupportedException();
    FixedBuffer buffer(limit);
    std::ostream target(&buffer);
    // Without this mask the stream would swallow the buffer's exception and merely set badbit, and
    // an oversized file would look like a failed write.
    target.exceptions(std::ios::badbit);
    store.CopyAttachment(file, target, server, stop);
    AttachmentPreview preview;
    // The limit also tells the kinds apart, so the text and image limits must stay different.
    if (limit == kTextLimit) {
        preview.Text = DecodeText(buffer.Data(), buffer.Written());
    } else {
        ValidateImage(file.Part->MediaType, buffer.Data(), buffer.Written());
        preview.Image = std::make_shared<const Bytes>(buffer.Data(), buffer.Data() + buffer.Written());
    }
    return preview;
}

}  // namespace tarnwick
