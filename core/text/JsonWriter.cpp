#include "text/JsonWriter.h"

#include "base/Bytes.h"
#include "base/Errors.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendUnit(std::string& out, std::uint32_t unit) {
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

// Decodes one well-formed UTF-8 sequence at text[i]; advances i. Malformed text is refused.
std::uint32_t NextCodePoint(std::string_view text, std::size_t& i) {
    const Utf8CodePoint decoded = DecodeUtf8At(text, i);
    if (decoded.Length == 0) throw ArgumentException();
    i += decoded.Length;
    return decoded.Value;
}

bool WrittenAsIs(char c) {
    return c >= 0x20 && c <= 0x7E && c != '"' && c != '&' && c != '\'' && c != '+' && c != '<' && c != '>' &&
           c != '`' && c != '\\';
}

}  // namespace

JsonWriter::~JsonWriter() { Wipe(out_); }

void JsonWriter::AppendString(std::string& out, std::string_view utf8) {
    out += '"';
    for (std::size_t i = 0; i < utf8.size();) {
        // Runs of characters written as they are go in one append: most texts are mostly such runs.
        std::size_t run = i;
        while (run < utf8.size() && WrittenAsIs(utf8[run])) ++run;
        if (run > i) {
            out.append(utf8.substr(i, run - i));
            i = run;
            continue;
        }
        const std::uint32_t cp = NextCodePoint(utf8, i);
        switch (cp) {
            case '"': case '&': case '\'': case '+': case '<': case '>': case '`': AppendUnit(out, cp); break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (cp >= 0x20 && cp <= 0x7E) {
                    out += static_cast<char>(cp);
                } else if (cp <= 0xFFFF) {
                    AppendUnit(out, cp);
                } else {
                    const std::uint32_t v = cp - 0x10000;
                    AppendUnit(out, 0xD800 + (v >> 10));
                    AppendUnit(out, 0xDC00 + (v & 0x3FF));
                }
        }
    }
    out += '"';
}

void JsonWriter::BeforeValue() {
    if (afterName_) {
        afterName_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        NewLine(first_.size());
    }
}

void JsonWriter::NewLine(std::size_t depth) {
    if (!indented_) return;
    out_ += '\n';
    out_.append(2 * depth, ' ');
}

void JsonWriter::EndContainer(char close) {
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) NewLine(first_.size());
    out_ += close;
}

void JsonWriter::BeginObject() {
    BeforeValue();
    out_ += '{';
    first_.push_back(true);
}

void JsonWriter::EndObject() { EndContainer('}'); }

void JsonWriter::BeginArray() {
    BeforeValue();
    out_ += '[';
    first_.push_back(true);
}

void JsonWriter::EndArray() { EndContainer(']'); }

void JsonWriter::Name(std::string_view name) {
    BeforeValue();
    AppendString(out_, name);
    out_ += indented_ ? ": " : ":";
    afterName_ = true;
}

void JsonWriter::String(std::string_view utf8) {
    BeforeValue();
    AppendString(out_, utf8);
}

void JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
}

void JsonWriter::Number(std::int64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
}

std::string JsonWriter::Take() {
    std::string out = std::move(out_);
    out_.clear();
    first_.clear();
    afterName_ = false;
    return out;
}

}  // namespace tarnwick
