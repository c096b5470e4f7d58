#include "mail/DraftRecords.h"

#include <iterator>
#include <limits>
#include <stdexcept>
#include <set>

#include <nlohmann/json.hpp>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "mail/MessageFormatting.h"
#include "text/JsonWriter.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

using Json = nlohmann::json;

// A value of the wrong JSON type or out of its range, like the parser's own type errors.
struct ParseFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- Writing ----

void Text(JsonWriter& w, std::string_view name, const std::optional<std::string>& value) {
    w.Name(name);
    if (value) w.String(*value);
    else w.Null();
}

void Base64(JsonWriter& w, std::string_view name, const Bytes* value) {
    w.Name(name);
    w.String(value ? Base64Encode(*value) : std::string());
}

void WriteUpload(JsonWriter& w, const Upload& file) {
    w.BeginObject();
    Text(w, "Name", file.Name);
    Base64(w, "Data", &file.Data);
    w.EndObject();
}

// Low surrogates take their high surrogate's byte; styles that still do not fit the body are dropped.
Bytes RepairedStyles(std::u16string_view body, Bytes styles) {
    if (styles.size() == body.size())
        for (std::size_t i = 1; i < body.size(); ++i)
            if (body[i] >= 0xDC00 && body[i] <= 0xDFFF && body[i - 1] >= 0xD800 && body[i - 1] <= 0xDBFF)
                styles[i] = styles[i - 1];
    return MessageFormatting::ValidSnapshot(body, styles) ? styles : Bytes();
}

// ---- Reading ----

// The member, or nullptr when absent or null.
const Json* Member(const Json& object, const char* name) {
    if (!object.is_object()) throw ParseFault("object expected");
    auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<std::string> OptText(const Json& object, const char* name) {
    const Json* v = Member(object, name);
    if (!v) return std::nullopt;
    return v->get<std::string>();
}

bool Flag(const Json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->get<bool>();
}

std::optional<Bytes> OptBase64(const Json& object, const char* name) {
    const Json* v = Member(object, name);
    if (!v) return std::nullopt;
    return Base64Decode(v->get<std::string>());
}

template <class Int>
Int Integer(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return 0;
    if (!it->is_number_integer()) throw ParseFault("integer expected");
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            throw ParseFault("integer out of range");
        return static_cast<Int>(u);
    }
    auto s = it->get<std::int64_t>();
    if (s < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        s > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
        throw ParseFault("integer out of range");
    return static_cast<Int>(s);
}

// A file as read: Name or Data may be missing, which the content's checks refuse.
struct FileRead {
    std::optional<std::string> Name;
    std::optional<Bytes> Data;
};

std::optional<FileRead> ReadFile(const Json* value) {
    if (!value) return std::nullopt;
    return FileRead{OptText(*value, "Name"), OptBase64(*value, "Data")};
}

struct PhotoRead {
    char16_t Marker = 0;
    std::optional<FileRead> File;
    std::int32_t Width = 0;
};

struct ContentRead {
    DraftContent Content;
    std::optional<std::vector<std::optional<FileRead>>> Files;
    std::optional<std::vector<std::optional<PhotoRead>>> Photos;
};

template <class T, class F>
std::optional<std::vector<std::optional<T>>> ReadArray(const Json& object, const char* name, F element) {
    const Json* v = Member(object, name);
    if (!v) return std::nullopt;
    if (!v->is_array()) throw ParseFault("array expected");
    std::vector<std::optional<T>> out;
    for (const Json& item : *v) out.push_back(item.is_null() ? std::nullopt : std::optional<T>(element(item)));
    return out;
}

ContentRead ParseContent(const Json& root) {
    ContentRead read;
    DraftContent& c = read.Content;
    c.To = OptText(root, "To");
    c.Cc = OptText(root, "Cc");
    c.Bcc = OptText(root, "Bcc");
    c.Body = OptText(root, "Body");
    c.Copies = Flag(root, "Copies");
    c.IsReply = Flag(root, "IsReply");
    c.Parent = OptText(root, "Parent");
    if (const Json* s = Member(root, "Signature")) {
        // A missing Plain reads as empty, which the checks refuse.
        c.Signature = SignatureBlock{OptText(*s, "Plain").value_or(std::string()), OptText(*s, "Html")};
    }
    c.Styles = OptBase64(root, "Styles");
    read.Files = ReadArray<FileRead>(root, "Files", [](const Json& f) { return *ReadFile(&f); });
    read.Photos = ReadArray<PhotoRead>(root, "Photos", [](const Json& p) {
        PhotoRead photo;
        if (const Json* m = Member(p, "Marker")) {
            std::u16string marker = ToUtf16(m->get<std::string>());
            if (marker.size() != 1) throw ParseFault("one character expected");
            photo.Marker = marker[0];
        } else {
            throw ParseFault("one character expected");
        }
        photo.File = ReadFile(Member(p, "File"));
        photo.Width = Integer<std::int32_t>(p, "Width");
        return photo;
    });
    return read;
}

// A file passes when it has a name and data within what the budget still allows.
bool Spend(const std::optional<FileRead>& file, std::int64_t& budget, Upload& out) {
    if (!file || !file->Name || !file->Data) return false;
    auto size = static_cast<std::int64_t>(file->Data->size());
    if (size > budget) return false;
    budget -= size;
    out = Upload{*file->Name, *file->Data};
    return true;
}

DraftContent Check(ContentRead read) {
    DraftContent& c = read.Content;
    if (!c.To || !c.Cc || !c.Bcc || !c.Body || !read.Files || !read.Photos || !c.Styles) throw InvalidDataException();
    if (c.Signature && c.Signature->Plain.empty()) throw InvalidDataException();
    std::u16string body = ToUtf16(*c.Body);
    if (!MessageFormatting::ValidSnapshot(body, *c.Styles)) throw InvalidDataException();
    std::int64_t budget = DraftContent::kBudget;
    c.Files.emplace();
    for (const auto& file : *read.Files) {
        Upload upload;
        if (!Spend(file, budget, upload)) throw InvalidDataException();
        c.Files->push_back(std::move(upload));
    }
    c.Photos.emplace();
    std::set<char16_t> markers;
    for (const auto& photo : *read.Photos) {
        if (!photo || photo->Width < 1 || photo->Width > 1200 || photo->Marker < 0xE000 || photo->Marker > 0xF8FF ||
            !markers.insert(photo->Marker).second)
            throw InvalidDataException();
        InlinePhoto inline_{photo->Marker, {}, photo->Width};
        if (!Spend(photo->File, budget, inline_.File)) throw InvalidDataException();
        c.Photos->push_back(std::move(inline_));
    }
    for (char16_t unit : body) {
        if (markers.empty()) break;
        markers.erase(unit);
    }
    if (!markers.empty()) throw InvalidDataException();
    return std::move(c);
}

}  // namespace

DraftContent DraftContent::Read(std::string_view json) {
    ContentRead read;
    try {
        Json root = Json::parse(json, nullptr, true, false);
        if (root.is_null()) throw InvalidDataException();
        read = ParseContent(root);
    } catch (const InvalidDataException&) {
        throw;
    } catch (const std::exception&) {
        throw InvalidDataException("Invalid draft", std::current_exception());
    }
    return Check(std::move(read));
}

DraftContent DraftContent::Read(std::istream& stream) {
    std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    return Read(std::string_view(text));
}

std::string DraftJson::ContentBytes(const DraftContent& c) {
    JsonWriter w;
    w.BeginObject();
    Text(w, "To", c.To);
    Text(w, "Cc", c.Cc);
    Text(w, "Bcc", c.Bcc);
    Text(w, "Body", c.Body);
    w.Name("Copies");
    w.Bool(c.Copies);
    w.Name("IsReply");
    w.Bool(c.IsReply);
    Text(w, "Parent", c.Parent);
    w.Name("Signature");
    if (c.Signature) {
        w.BeginObject();
        Text(w, "Plain", c.Signature->Plain);
        Text(w, "Html", c.Signature->Html);
        w.EndObject();
    } else {
        w.Null();
    }
    std::optional<Bytes> styles;
    if (c.Styles) styles = RepairedStyles(ToUtf16(c.Body.value_or(std::string())), *c.Styles);
    Base64(w, "Styles", styles ? &*styles : nullptr);
    w.Name("Files");
    if (c.Files) {
        w.BeginArray();
        for (const Upload& file : *c.Files) WriteUpload(w, file);
        w.EndArray();
    } else {
        w.Null();
    }
    w.Name("Photos");
    if (c.Photos) {
        w.BeginArray();
        for (const InlinePhoto& photo : *c.Photos) {
            w.BeginObject();
            w.Name("Marker");
            w.String(ToUtf8(std::u16string_view(&photo.Marker, 1)));
            w.Name("File");
            WriteUpload(w, photo.File);
            w.Name("Width");
            w.Number(photo.Width);
            w.EndObject();
        }
        w.EndArray();
    } else {
        w.Null();
    }
    w.EndObject();
    return w.Take();
}

std::string DraftJson::UploadText(const DraftUpload& upload) {
    JsonWriter w;
    w.BeginObject();
    Text(w, "Folder", upload.Folder);
    w.Name("Validity");
    w.Number(upload.Validity);
    Text(w, "MessageId", upload.MessageId);
    Text(w, "Digest", upload.Digest);
    w.EndObject();
    return w.Take();
}

DraftUpload DraftJson::ParseUpload(std::string_view text) {
    try {
        Json root = Json::parse(text, nullptr, true, false);
        if (!root.is_object()) throw InvalidDataException();
        return DraftUpload{OptText(root, "Folder").value_or(std::string()), Integer<std::uint32_t>(root, "Validity"),
                           OptText(root, "MessageId").value_or(std::string()),
                           OptText(root, "Digest").value_or(std::string())};
    } catch (const InvalidDataException&) {
        throw;
    } catch (const std::exception&) {
        throw InvalidDataException("Invalid draft", std::current_exception());
    }
}

}  // namespace tarnwick
