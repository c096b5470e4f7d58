#include "archive/OutlookMessage.h"

#include <gsf/gsf-infile-impl.h>
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/Errors.h"
#include "mail/MailTransport.h"
#include "text/Charset.h"
#include "text/Utf16.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

constexpr char InvalidMsg[] = "Invalid MSG";
constexpr char Unreadable[] = "Message Outlook illisible.";

constexpr std::uint32_t MessageCodepage = 0x3FFD0003, InternetCodepage = 0x3FDE0003,
                        MessageLocaleId = 0x3FF10003, ClientSubmitTime = 0x00390040,
                        MessageDeliveryTime = 0x0E060040, RecipientType = 0x0C150003;
constexpr std::size_t RootHeader = 32, RecipientHeader = 8, EntrySize = 16;

struct Unref {
    void operator()(void* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
using Input = std::unique_ptr<GsfInput, Unref>;
using Infile = std::unique_ptr<GsfInfile, Unref>;

std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

std::uint64_t Le64(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint64_t(Le32(bytes, at)) | std::uint64_t(Le32(bytes, at + 4)) << 32;
}

// UTF-16 straight into UTF-8, without a UTF-16 copy in between: a body may be most of a 64 MiB file.
// A lone surrogate becomes U+FFFD; an odd last byte is the caller's to refuse.
std::string FromUtf16(std::span<const std::uint8_t> bytes, bool bigEndian) {
    const std::size_t units = bytes.size() / 2;
    const std::uint8_t* in = bytes.data();
    const int high = bigEndian ? 0 : 1;
    auto unit = [&](std::size_t i) -> char32_t { return char32_t(in[2 * i + high]) << 8 | in[2 * i + 1 - high]; };
    // The exact room first, so that the text is allocated once: growing it would hold two copies.
    std::size_t length = 0;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        length += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;  // a pair's two units count 6 for its 4 bytes
    }
    std::string out(length, '\0');
    char* at = out.data();
    auto put = [&](char32_t cp) {
        if (cp < 0x80) {
            *at++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
            *at++ = static_cast<char>(0xC0 | (cp >> 6));
            *at++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *at++ = static_cast<char>(0xE0 | (cp >> 12));
            *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *at++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *at++ = static_cast<char>(0xF0 | (cp >> 18));
            *at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *at++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        if (u < 0x80) {
            *at++ = static_cast<char>(u);
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            put(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else {
            put(u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFD} : u);
        }
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void TrimNuls(std::string& text) {
    const std::size_t first = text.find_first_not_of('\0');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text.erase(text.find_last_not_of('\0') + 1);
    text.erase(0, first);
}

// The legacy pages, by the names the charset reader's converter knows them under.
const char* LegacyLabel(std::uint32_t page) {
    struct Page {
        std::uint32_t Number;
        const char* Label;
    };
    static constexpr std::array<Page, 47> pages{{
        {437, "ibm-437"},         {737, "ibm-737"},          {775, "ibm-775"},         {850, "ibm-850"},
        {852, "ibm-852"},         {855, "ibm-855"},          {857, "ibm-857"},         {858, "ibm-858"},
        {860, "ibm-860"},         {861, "ibm-861"},          {862, "ibm-862"},         {863, "ibm-863"},
        {865, "ibm-865"},         {866, "ibm-866"},          {869, "ibm-869"},         {874, "windows-874"},
        {932, "windows-31j"},     {936, "GBK"},              {949, "windows-949"},     {950, "windows-950"},
        {1250, "windows-1250"},   {1251, "windows-1251"},    {1252, "windows-1252"},   {1253, "windows-1253"},
        {1254, "windows-1254"},   {1255, "windows-1255"},    {1256, "windows-1256"},   {1257, "windows-1257"},
        {1258, "windows-1258"},   {10000, "macintosh"},      {12000, "UTF-32LE"},      {12001, "UTF-32BE"},
        {20866, "KOI8-R"},        {20932, "EUC-JP"},         {21866, "KOI8-U"},        {28592, "ISO-8859-2"},
        {28593, "ISO-8859-3"},    {28594, "ISO-8859-4"},     {28595, "ISO-8859-5"},    {28596, "ISO-8859-6"},
        {28597, "ISO-8859-7"},    {28598, "ISO-8859-8"},     {50220, "ISO-2022-JP"},   {51932, "EUC-JP"},
        {51949, "EUC-KR"},        {52936, "HZ-GB-2312"},     {54936, "GB18030"},
    }};
    // ISO-8859-1 (28591) is read as Windows-1252, as every mail reader reads that label.
    if (page == 28591) return "windows-1252";
    if (page == 28599) return "ISO-8859-9";
    if (page == 28603) return "ISO-8859-13";
    if (page == 28605) return "ISO-8859-15";
    if (page == 50221 || page == 50222) return "ISO-2022-JP";
    for (const Page& p : pages)
        if (p.Number == page) return p.Label;
    return nullptr;
}

// One note being read: the compound file, the budget and the message's encoding.
class NoteReader {
public:
    NoteReader(std::span<const std::uint8_t> raw, std::stop_token stop) : raw_(raw), stop_(stop), budget_(raw.size()) {
        if (raw.empty()) throw InvalidDataException("empty");
        static std::once_flag initialised;
        std::call_once(initialised, [] {
            gsf_init();
            // What libgsf logs about a damaged file says no more than the failure the reader raises.
            g_log_set_handler("libgsf:msole", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
                              [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
        });
        // libgsf keeps the pointer without copying or freeing the bytes; the caller's span outlives it.
        source_.reset(gsf_input_memory_new(raw.data(), static_cast<gsf_off_t>(raw.size()), FALSE));
        if (!source_) throw std::bad_alloc();
        GError* error = nullptr;
        root_.reset(gsf_infile_msole_new(source_.get(), &error));
        if (!root_) {
            const std::string cause = error != nullptr && error->message != nullptr ? error->message : "not a compound file";
            if (error != nullptr) g_error_free(error);
            throw InvalidDataException(cause);
        }
    }

    MailFields Read();

private:
    // The child of that name; none when the storage has none. A child that is listed but cannot be
    // opened (its blocks lie beyond the file or its chain is broken) fails the read: the public lookup
    // only logs that failure and answers none, which would read a damaged stream as an absent one and
    // list the note without its subject or its body. Its class's own lookup hands the failure out.
    static Input Child(GsfInfile* storage, const char* name) {
        const auto lookup = G_TYPE_INSTANCE_GET_CLASS(storage, GSF_INFILE_TYPE, GsfInfileClass)->child_by_name;
        if (lookup == nullptr) return Input(gsf_infile_child_by_name(storage, name));
        GError* error = nullptr;
        Input child(lookup(storage, name, &error));
        if (error != nullptr) {
            const std::string cause = std::string(name) + ": " + (error->message != nullptr ? error->message : "unreadable");
            g_error_free(error);
            throw IOException(cause);
        }
        return child;
    }

    // A child of the storage that is a stream; none when there is no such child or it is a storage.
    static Input Stream(GsfInfile* storage, const std::string& name) {
        Input child = Child(storage, name.c_str());
        if (child && GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) return {};
        return child;
    }

    // A stream's bytes as libgsf hands them out: straight from the caller's bytes when the stream's
    // blocks follow each other in the file (a large body in one piece), else from one buffer of the
    // stream's size that the stream owns. Valid while the stream is held.
    struct StreamBytes {
        Input Stream;
        std::span<const std::uint8_t> Bytes;
    };

    // The bytes of a stream, or none when the storage has no stream of that name.
    std::optional<StreamBytes> ReadBytes(GsfInfile* storage, const std::string& name, std::size_t limit) {
        if (stop_.stop_requested()) throw OperationCanceledException();
        Input stream = Stream(storage, name);
        if (!stream) return std::nullopt;
        const gsf_off_t size = gsf_input_size(stream.get());
        if (size < 0) throw IOException();
        if (static_cast<std::uint64_t>(size) > std::min(limit, budget_)) throw FormatException(Unreadable);
        const auto length = static_cast<std::size_t>(size);
        const guint8* data = nullptr;
        if (length != 0 && (data = gsf_input_read(stream.get(), length, nullptr)) == nullptr) throw IOException();
        budget_ -= length;
        return StreamBytes{std::move(stream), {data, length}};
    }

    static std::string SubstreamName(std::uint16_t id, const char* type) {
        char name[32];
        std::snprintf(name, sizeof name, "__substg1.0_%04X%s", static_cast<unsigned>(id), type);
        return name;
    }

    std::string Text(GsfInfile* storage, std::uint16_t id, std::size_t limit) {
        std::string text;
        if (auto wide = ReadBytes(storage, SubstreamName(id, "001F"), limit)) {
            if (wide->Bytes.size() % 2 != 0) throw FormatException(Unreadable);
            text = FromUtf16(wide->Bytes, false);
        } else if (auto narrow = ReadBytes(storage, SubstreamName(id, "001E"), limit)) {
            text = encoding_.Decode(narrow->Bytes);
        }
        TrimNuls(text);
        return text;
    }

    std::string First(GsfInfile* storage, std::initializer_list<std::uint16_t> ids) {
        for (std::uint16_t id : ids) {
            std::string text = Text(storage, id, OutlookMessage::TextLimit);
            if (!IsWhiteSpace(text)) return text;
        }
        return {};
    }

    static std::string Address(const std::string& name, const std::string& address) {
        if (name.empty() || name == address) return address;
        if (address.empty()) return name;
        return name + " <" + address + ">";
    }

    // A Windows file time (100 ns since 1601) as Unix seconds; one before 1601 or after 9999 is none.
    static std::int64_t UnixSeconds(std::uint64_t fileTime) {
        constexpr std::int64_t EpochGap = 11'644'473'600, LastSecond = 253'402'300'799;
        const auto signedTime = static_cast<std::int64_t>(fileTime);
        if (signedTime < 0) throw ArgumentOutOfRangeException("fileTime");
        const std::int64_t seconds = signedTime / 10'000'000 - EpochGap;
        if (seconds > LastSecond) throw ArgumentOutOfRangeException("fileTime");
        return seconds;
    }

    std::string HtmlBody(std::span<const std::uint8_t> properties);

    std::span<const std::uint8_t> raw_;
    std::stop_token stop_;
    std::size_t budget_;
    Input source_;
    Infile root_;
    OutlookMessage::Encoding encoding_;
};

std::string NoteReader::HtmlBody(std::span<const std::uint8_t> properties) {
    auto binary = ReadBytes(root_.get(), SubstreamName(0x1013, "0102"), raw_.size());
    if (!binary) return Text(root_.get(), 0x1013, raw_.size());
    std::span<const std::uint8_t> bytes = binary->Bytes;
    auto starts = [&](std::initializer_list<std::uint8_t> mark) {
        return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
    };
    std::string html;
    if (starts({0xEF, 0xBB, 0xBF}))
        html = OutlookMessage::Encoding{65001}.Decode(bytes.subspan(3));
    else if (starts({0xFF, 0xFE, 0x00, 0x00}))
        html = OutlookMessage::Encoding{12000}.Decode(bytes.subspan(4));
    else if (starts({0x00, 0x00, 0xFE, 0xFF}))
        html = OutlookMessage::Encoding{12001}.Decode(bytes.subspan(4));
    else if (starts({0xFF, 0xFE}))
        html = OutlookMessage::Encoding{1200}.Decode(bytes.subspan(2));
    else if (starts({0xFE, 0xFF}))
        html = OutlookMessage::Encoding{1201}.Decode(bytes.subspan(2));
    else
        html = OutlookMessage::CodePage(static_cast<std::uint32_t>(OutlookMessage::Property(properties, RootHeader, InternetCodepage)),
                                        encoding_)
                   .Decode(bytes);
    binary.reset();
    TrimNuls(html);
    return html;
}

MailFields NoteReader::Read() {
    GsfInfile* root = root_.get();
    const auto properties = ReadBytes(root, "__properties_version1.0", OutlookMessage::PropertiesLimit);
    if (!properties || properties->Bytes.size() < RootHeader || properties->Bytes.size() % EntrySize != 0)
        throw FormatException(Unreadable);
    const std::span<const std::uint8_t> entries = properties->Bytes;

    // A note that does not say its code page is read in the code page of its locale: exports of
    // Russian, Japanese or Chinese mail often carry only the locale, and Windows-1252 turned their
    // subjects and names into accented Latin letters.
    const std::optional<std::uint64_t> page = OutlookMessage::Find(entries, RootHeader, MessageCodepage);
    std::int64_t number = page ? static_cast<std::uint32_t>(*page) : 0;
    if (!page) {
        if (const auto locale = OutlookMessage::Find(entries, RootHeader, MessageLocaleId))
            number = OutlookMessage::LocaleCodePage(static_cast<std::uint32_t>(*locale)).value_or(1252);
    }
    encoding_ = OutlookMessage::CodePage(number, OutlookMessage::Encoding{1252});

    const std::string kind = Text(root, 0x001A, OutlookMessage::TextLimit);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    auto startsIgnoringCase = [&](std::string_view text, std::string_view prefix) {
        if (text.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (lower(text[i]) != lower(prefix[i])) return false;
        return true;
    };
    if (!(kind.size() == 8 && startsIgnoringCase(kind, "IPM.Note")) && !startsIgnoringCase(kind, "IPM.Note."))
        throw FormatException(Unreadable);

    MailFields fields;
    fields.Subject = Text(root, 0x0037, OutlookMessage::TextLimit);
    fields.Sender = Address(First(root, {0x0C1A, 0x0042}), First(root, {0x5D01, 0x0C1F, 0x5D02, 0x0065}));

    const std::uint32_t count = Le32(entries, 16);
    if (count > OutlookMessage::MaxRecipients) throw FormatException(Unreadable);
    std::vector<std::string> recipients;
    for (std::uint32_t index = 0; index < count; ++index) {
        if (stop_.stop_requested()) throw OperationCanceledException();
        char name[32];
        std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", static_cast<unsigned>(index));
        Input child = Child(root, name);
        if (!child || !GSF_IS_INFILE(child.get()) || gsf_infile_num_children(GSF_INFILE(child.get())) < 0)
            throw FormatException(Unreadable);
        GsfInfile* storage = GSF_INFILE(child.get());
        const auto own = ReadBytes(storage, "__properties_version1.0", OutlookMessage::PropertiesLimit);
        if (!own || own->Bytes.size() < RecipientHeader || (own->Bytes.size() - RecipientHeader) % EntrySize != 0)
            throw FormatException(Unreadable);
        const auto type = static_cast<std::uint32_t>(OutlookMessage::Property(own->Bytes, RecipientHeader, RecipientType));
        if (type != 1 && type != 2) continue;
        std::string one = Address(Text(storage, 0x3001, OutlookMessage::TextLimit), First(storage, {0x39FE, 0x3003}));
        if (!one.empty()) recipients.push_back(std::move(one));
    }
    if (recipients.empty()) {
        for (std::uint16_t id : {std::uint16_t{0x0E04}, std::uint16_t{0x0E03}}) {
            std::string list = Text(root, id, OutlookMessage::TextLimit);
            if (!list.empty()) recipients.push_back(std::move(list));
        }
    }

    // A note that was neither sent nor received has no date; it takes the stamp that MIME mail without
    // a Date header takes, not 1 January 1970.
    std::uint64_t time = OutlookMessage::Property(entries, RootHeader, ClientSubmitTime);
    if (time == 0) time = OutlookMessage::Property(entries, RootHeader, MessageDeliveryTime);
    fields.Stamp = time == 0 ? MailFields::NoDate : UnixSeconds(time);

    std::string text = Text(root, 0x1000, raw_.size());
    std::optional<std::string> html;
    if (IsWhiteSpace(text)) html = HtmlBody(entries);

    if (fields.Subject.empty() && fields.Sender.empty() && recipients.empty() && text.empty() && (!html || html->empty()))
        throw FormatException(Unreadable);

    for (std::size_t i = 0; i < recipients.size(); ++i) {
        if (i != 0) fields.Recipients += ", ";
        fields.Recipients += recipients[i];
    }
    // Display keeps a text body that is not blank as it is: moved here, not copied, as it may be most
    // of the file.
    fields.Body = IsWhiteSpace(text) ? MailTransport::Display(std::nullopt, html) : std::move(text);
    return fields;
}

}  // namespace

std::string OutlookMessage::Encoding::Decode(std::span<const std::uint8_t> bytes) const {
    switch (CodePage) {
        case 1200:
        case 1201: {
            std::string text = FromUtf16(bytes.first(bytes.size() & ~std::size_t{1}), CodePage == 1201);
            if (bytes.size() % 2 != 0) AppendUtf8(text, 0xFFFD);
            return text;
        }
        case 65001:
            return IsValidUtf8(AsText(bytes)) ? std::string(AsText(bytes)) : ToValidUtf8(AsText(bytes));
        default:
            break;
    }
    const char* label = LegacyLabel(CodePage);
    return DecodeCharset(AsText(bytes), label != nullptr ? label : "windows-1252");
}

std::optional<std::uint64_t> OutlookMessage::Find(std::span<const std::uint8_t> entries, std::size_t first,
                                                  std::uint32_t tag) {
    for (std::size_t at = first; at + EntrySize <= entries.size(); at += EntrySize)
        if (Le32(entries, at) == tag) return Le64(entries, at + 8);
    return std::nullopt;
}

std::uint64_t OutlookMessage::Property(std::span<const std::uint8_t> entries, std::size_t first, std::uint32_t tag) {
    return Find(entries, first, tag).value_or(0);
}

OutlookMessage::Encoding OutlookMessage::CodePage(std::int64_t number, Encoding fallback) {
    if (number < 1 || number > 65535) return fallback;
    const auto page = static_cast<std::uint32_t>(number);
    if (page == 1200 || page == 1201 || page == 65001 || LegacyLabel(page) != nullptr) return Encoding{page};
    return fallback;
}

std::optional<std::uint32_t> OutlookMessage::LocaleCodePage(std::uint32_t localeId) {
    const std::uint32_t language = localeId & 0x3FF;
    // The languages written in more than one script: their locale ids one by one.
    switch (localeId & 0xFFFF) {
        case 0x0404: case 0x0C04: case 0x1404: return 950;  // Chinese of Taiwan, Hong Kong, Macao
        case 0x0804: case 0x1004: return 936;               // Chinese of China, Singapore
        case 0x0C1A: case 0x1C1A: case 0x201A: case 0x281A: case 0x301A: return 1251;  // Serbian, Bosnian Cyrillic
        case 0x082C: case 0x0843: return 1251;             // Azerbaijani, Uzbek Cyrillic
        case 0x042C: case 0x0443: return 1254;             // Azerbaijani, Uzbek Latin
        default: break;
    }
    switch (language) {
        case 0x02: case 0x19: case 0x22: case 0x23: case 0x28: case 0x2F: case 0x3F: case 0x40: case 0x44:
        case 0x50: case 0x6D: case 0x85:
            return 1251;  // Bulgarian, Russian, Ukrainian, Belarusian, Tajik, Macedonian, Kazakh, Kyrgyz,
                          // Tatar, Mongolian, Bashkir, Yakut
        case 0x11: return 932;   // Japanese
        case 0x04: return 936;   // Chinese, other regions
        case 0x12: return 949;   // Korean
        case 0x08: return 1253;  // Greek
        case 0x1F: return 1254;  // Turkish
        case 0x0D: return 1255;  // Hebrew
        case 0x01: case 0x20: case 0x29: case 0x8C: return 1256;  // Arabic, Urdu, Persian, Dari
        case 0x25: case 0x26: case 0x27: return 1257;            // Estonian, Latvian, Lithuanian
        case 0x2A: return 1258;  // Vietnamese
        case 0x1E: return 874;   // Thai
        case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1B: case 0x24: case 0x1C: case 0x1A:
            return 1250;  // Czech, Hungarian, Polish, Romanian, Slovak, Slovenian, Albanian, Croatian
        default: return std::nullopt;
    }
}

MailFields OutlookMessage::Read(std::span<const std::uint8_t> raw, std::stop_token stop) {
    try {
        NoteReader note(raw, stop);
        return note.Read();
    } catch (const OperationCanceledException&) {
        throw;
    } catch (const FormatException&) {
        throw;
    } catch (const Exception& e) {
        if (dynamic_cast<const IOException*>(&e) || dynamic_cast<const InvalidDataException*>(&e) ||
            dynamic_cast<const ArgumentException*>(&e) || dynamic_cast<const OverflowException*>(&e) ||
            dynamic_cast<const InvalidOperationException*>(&e) || dynamic_cast<const NotSupportedException*>(&e))
            throw FormatException(InvalidMsg, std::current_exception());
        throw;
    }
}

}  // namespace tarnwick
