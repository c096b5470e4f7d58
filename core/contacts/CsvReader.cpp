#include "contacts/CsvReader.h"

#include "contacts/ContactText.h"

namespace tarnwick {
namespace {

bool IsBlankAscii(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

class Cursor {
public:
    Cursor(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

    bool AtEnd() const { return at_ >= text_.size(); }

    // Reads one record starting at the cursor; the cursor ends after the record's line break.
    std::vector<std::string> Record() {
        const std::size_t startLine = line_;
        std::vector<std::string> fields;
        for (;;) {
            SkipBlanks();
            std::string field;
            if (!AtEnd() && text_[at_] == '"') {
                field = Quoted(startLine);
                SkipBlanks();
                if (!AtEnd() && text_[at_] != delimiter_ && !IsLineEnd(text_[at_]))
                    throw MalformedLineException("Le fichier CSV est mal formé : aucun contact n’a été importé.",
                                                 startLine);
            } else {
                const std::size_t start = at_;
                while (!AtEnd() && text_[at_] != delimiter_ && !IsLineEnd(text_[at_])) ++at_;
                field = std::string(ContactText::Trim(text_.substr(start, at_ - start)));
            }
            fields.push_back(std::move(field));
            if (AtEnd()) return fields;
            if (text_[at_] == delimiter_) {
                ++at_;
                continue;
            }
            LineBreak();
            return fields;
        }
    }

    // Skips a line holding nothing but blanks; true when it did.
    bool SkipEmptyLine() {
        std::size_t i = at_;
        while (i < text_.size() && IsBlankAscii(text_[i])) ++i;
        if (i < text_.size() && !IsLineEnd(text_[i])) return false;
        at_ = i;
        if (!AtEnd()) LineBreak();
        return true;
    }

private:
    void SkipBlanks() {
        while (!AtEnd() && IsBlankAscii(text_[at_])) ++at_;
    }
    void LineBreak() {
        if (text_[at_] == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n') ++at_;
        ++at_;
        ++line_;
    }
    std::string Quoted(std::size_t startLine) {
        std::string value;
        ++at_;
        for (;;) {
            if (AtEnd())
                throw MalformedLineException("Le fichier CSV est mal formé : aucun contact n’a été importé.",
                                             startLine);
            const char c = text_[at_++];
            if (c == '"') {
                if (!AtEnd() && text_[at_] == '"') {
                    value += '"';
                    ++at_;
                    continue;
                }
                return value;
            }
            if (c == '\n' || (c == '\r' && (AtEnd() || text_[at_] != '\n'))) ++line_;
            value += c;
        }
    }

    std::string_view text_;
    char delimiter_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

}  // namespace

std::vector<std::vector<std::string>> CsvReader::Read(std::string_view text, char delimiter) {
    std::vector<std::vector<std::string>> records;
    Cursor cursor(text, delimiter);
    while (!cursor.AtEnd()) {
        if (cursor.SkipEmptyLine()) continue;
        records.push_back(cursor.Record());
    }
    return records;
}

}  // namespace tarnwick
