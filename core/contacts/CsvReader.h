#pragma once
// Reads delimited text as records: a field may be enclosed in double quotes and then hold the delimiter,
// line breaks and doubled quotes; white space around fields is removed (quoted content is kept exactly, so a
// value written with leading blanks reads back as it was); empty lines are skipped.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/Errors.h"

namespace tarnwick {

// A record that cannot be read: a quoted field never closed, or text after a closing quote.
class MalformedLineException : public FormatException {
public:
    MalformedLineException(std::string message, std::size_t line,
                           std::source_location where = std::source_location::current())
        : FormatException(std::move(message), where), line_(line) {}
    std::string_view name() const noexcept override { return "MalformedLineException"; }
    // The line (from 1) where the record starts.
    std::size_t Line() const noexcept { return line_; }

private:
    std::size_t line_;
};

class CsvReader {
public:
    static std::vector<std::vector<std::string>> Read(std::string_view text, char delimiter);
};

}  // namespace tarnwick
