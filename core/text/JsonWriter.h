#pragma once
// A compact JSON writer with one fixed escaping, for documents compared or digested as text on every
// device or after every restart (the vault's records and keys, the local copies of drafts), so the
// output is fixed byte for byte: compact, members in the order written, and one escaping. Inside
// strings U+0020..U+007E are written as they are except " & ' + < > ` (written as \u00XX with
// upper-case hex) and the backslash (\\); U+0008, U+0009, U+000A, U+000C, U+000D as \b \t \n \f \r;
// everything else as \uXXXX of its UTF-16 code units (two escapes above U+FFFF).
//
// The indented layout (for a document a person reads, with the same escaping) puts each member and
// element on a line of its own, two spaces deeper per level, with line feeds, ": " after a name, and
// an empty object or array as "{}" or "[]"; no line feed after the last brace.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class JsonWriter {
public:
    enum class Layout { Compact, Indented };
    explicit JsonWriter(Layout layout = Layout::Compact) : indented_(layout == Layout::Indented) {}
    JsonWriter(const JsonWriter&) = delete;
    // The text may hold secrets (account passwords, device tokens): it is wiped unless taken.
    ~JsonWriter();

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The member name of the next value inside an object.
    void Name(std::string_view name);
    // Text must be well-formed UTF-8 (ArgumentException otherwise: the vault never holds a text that
    // another device would read back differently).
    void String(std::string_view utf8);
    void Null();
    void Bool(bool value);
    void Number(std::int64_t value);

    // The finished document; the writer is empty afterwards.
    std::string Take();

    // Appends the escaped form of utf8 between double quotes.
    static void AppendString(std::string& out, std::string_view utf8);

private:
    void BeforeValue();
    void NewLine(std::size_t depth);
    void EndContainer(char close);

    std::string out_;
    // One entry per open container: true until its first element is written.
    std::vector<bool> first_;
    bool afterName_ = false;
    bool indented_ = false;
};

}  // namespace tarnwick
