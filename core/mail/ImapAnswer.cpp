/*
 * Turns a raw IMAP answer into one flat array of values in which a list is directly followed by
 * its contents. The constructor cuts the answer into logical lines with LineEnd, which uses
 * AnnouncedLiteral to step over literals, and hands what follows FETCH to ParseValue. A line that
 * parses whole is recorded with its sequence number and the index of its root list; one that does
 * not is rolled back and its number noted as unreadable. Node texts are views into raw_ or
 * unescaped_, so both must outlive them. ImapInternalDate stands apart and turns a date text into
 * Unix seconds.
 */
#include "mail/ImapAnswer.h"

#include <charconv>
#include <chrono>

#include "base/Errors.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

// Lists nest in body structures (a part per level); a server sending deeper ones is not believed.
constexpr int kDepthLimit = 100;

bool AtomChar(char c) { return c != ' ' && c != '(' && c != ')' && c != '\r' && c != '\n' && c != '"' && c != '{'; }

// The end of the current line (just past its "\n"), literals included.
std::size_t LineEnd(std::string_view raw, std::size_t from) {
    // A newline ends the line only if no literal is announced just before it. After "{5}\r\n" the
    // search resumes 5 bytes past the newline, so line breaks inside those bytes do not count.
    for (;;) {
        const std::size_t newline = raw.find('\n', from);
        if (newline == std::string_view::npos) return raw.size();
        const std::optional<std::size_t> literal = AnnouncedLiteral(raw.substr(0, newline + 1));
        // A literal longer than what is left ends the line here, and ParseValue then refuses it.
        // Comparing with the remaining size avoids an addition that a huge length could overflow.
        if (!literal || *literal > raw.size() - newline - 1) return newline + 1;
        from = newline + 1 + *literal;
    }
}

}  // namespace

// Gives 12 for a line ending in "{12}" or "{12+}", with or without its line break. Empty braces,
// other characters or a number too large for size_t give nullopt, and the line then counts as
// announcing no literal.
std::optional<std::size_t> AnnouncedLiteral(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.ends_with('}')) return std::nullopt;
    line.remove_suffix(1);
    if (line.ends_with('+')) line.remove_suffix(1);
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos || open + 1 == line.size()) return std::nullopt;
    std::size_t length = 0;
    const char* first = line.data() + open + 1;
    const char* last = line.data() + line.size();
    auto [end, error] = std::from_chars(first, last, length);
    if (error != std::errc() || end != last) return std::nullopt;
    return length;
}

ImapAnswer::Node ImapAnswer::Node::operator[](std::uint32_t i) const {
    if (!IsList() || i >= Count()) return Node(nullptr, 0);
    // Children take up different numbers of array entries, so child i is found by stepping over i
    // siblings; the cost grows with i.
    Node child = First();
    while (i-- > 0) child = child.Next();
    return child;
}

std::optional<std::uint64_t> ImapAnswer::Node::Number() const {
    // Digits in a quoted string do not count as a number. The whole atom must be read and fit 64
    // bits, so "12a" and "-1" give nullopt.
    if (nodes_ == nullptr || kind() != Kind::Atom) return std::nullopt;
    const std::string_view text = Text();
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

ImapAnswer::ImapAnswer(std::string raw) : raw_(std::move(raw)) {
    // Views the member because the parameter has been moved from; the node texts point into this
    // buffer.
    const std::string_view all(raw_);
    nodes_.reserve(all.size() / 8);
    std::size_t at = 0;
    while (at < all.size()) {
        const std::size_t end = LineEnd(all, at);
        std::string_view line = all.substr(at, end - at);
        at = end;
        // "* <number> FETCH (...)"
        if (!line.starts_with("* ")) continue;
        std::string_view rest = line.substr(2);
        std::uint32_t sequence = 0;
        // Other untagged answers drop out from here on: "* OK" has no number, and "* 12 EXISTS"
        // fails the FETCH test.
        auto [digits, error] = std::from_chars(rest.data(), rest.data() + rest.size(), sequence);
        if (error != std::errc() || digits == rest.data()) continue;
        rest.remove_prefix(static_cast<std::size_t>(digits - rest.data()));
        if (!StartsWithAsciiIgnoreCase(rest, " FETCH ")) continue;
        rest.remove_prefix(7);
        // Taken before parsing, this is both the index of the line's root list and the size to
        // return to if the line is refused.
        const auto index = static_cast<std::uint32_t>(nodes_.size());
        bool read = !rest.empty() && rest.front() == '(' && ParseValue(rest);
        while (read && !rest.empty() && (rest.front() == ' ' || rest.front() == '\r' || rest.front() == '\n'))
            rest.remove_prefix(1);
        // Only spaces and the line end may follow the root list: in "* 3 FETCH (UID 7) x" the x
        // makes message 3 unreadable.
        if (!read || !rest.empty()) {
            nodes_.resize(index);  // what was read of the line goes with it
            unreadable_.push_back(sequence);
            continue;
        }
        fetches_.push_back(Fetch{sequence, index});
    }
}

// Reads one value, with everything nested in it, and moves in past it. On false, in and nodes_ may
// be left partly advanced, and the caller undoes the nodes.
bool ImapAnswer::ParseValue(std::string_view& in) {
    // An explicit stack keeps a hostile nesting from exhausting the thread's own; it is kept from line
    // to line, so that a large answer does not allocate one per message.
    std::vector<std::uint32_t>& open = open_;
    // A line refused midway leaves its unclosed lists here.
    open.clear();
    auto push = [&](Kind kind, std::string_view text) {
        // Open lists are held as indexes because push_back may move the array.
        if (!open.empty()) ++nodes_[open.back()].count;
        nodes_.push_back(Value{kind, 0, 1, text});
    };
    do {
        if (!open.empty()) {
            while (!in.empty() && in.front() == ' ') in.remove_prefix(1);
            if (in.empty()) return false;
            if (in.front() == ')') {
                in.remove_prefix(1);
                Value& list = nodes_[open.back()];
                // The span covers the list itself and all its descendants: "(A (B C))" makes 5
                // nodes, with span 5 and count 2 for the outer list and span 3 for the inner.
                list.span = static_cast<std::uint32_t>(nodes_.size()) - open.back();
                open.pop_back();
                // This jumps to the loop condition, so closing the outermost list ends the parse.
                continue;
            }
        }
        if (in.empty()) return false;
        const char c = in.front();
        if (c == '(') {
            if (open.size() >= kDepthLimit) return false;
            push(Kind::List, {});
            open.push_back(static_cast<std::uint32_t>(nodes_.size() - 1));
            in.remove_prefix(1);
        } else if (c == '"') {
            std::size_t i = 1;
            bool escaped = false;
            while (i < in.size() && in[i] != '"') {
                // Stepping over the escaped character keeps \" from ending the string.
                if (in[i] == '\\') {
                    escaped = true;
                    ++i;
                }
                if (i < in.size() && (in[i] == '\r' || in[i] == '\n')) return false;
                ++i;
            }
            if (i >= in.size()) return false;
            std::string_view text = in.substr(1, i - 1);
            if (escaped) {
                std::string plain;
                plain.reserve(text.size());
                for (std::size_t k = 0; k < text.size(); ++k) {
                    if (text[k] == '\\' && k + 1 < text.size()) ++k;
                    plain += text[k];
                }
                // Strings without escapes stay views of the answer. Earlier nodes view the copies,
                // so unescaped_ must not move its strings as it grows.
                text = unescaped_.emplace_back(std::move(plain));
            }
            push(Kind::String, text);
            in.remove_prefix(i + 1);
        } else if (c == '{') {
            const std::size_t close = in.find('}');
            if (close == std::string_view::npos) return false;
            std::size_t length = 0;
            std::string_view digits = in.substr(1, close - 1);
            if (digits.ends_with('+')) digits.remove_suffix(1);
            auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
            if (error != std::errc() || end != digits.data() + digits.size()) return false;
            std::size_t start = close + 1;
            if (in.substr(start, 2) == "\r\n") start += 2;
            else if (in.substr(start, 1) == "\n") start += 1;
            else return false;
            if (length > in.size() - start) return false;
            push(Kind::String, in.substr(start, length));
            in.remove_prefix(start + length);
        } else {
            // An atom; a section in brackets ("BODY[HEADER.FIELDS (REFERENCES)]") belongs to it.
            std::size_t i = 0;
            while (i < in.size() && AtomChar(in[i])) {
                // Jumping to the bracket's end keeps the spaces and parentheses of a section from
                // splitting the atom.
                if (in[i] == '[') {
                    const std::size_t close = in.find(']', i);
                    if (close == std::string_view::npos) return false;
                    i = close;
                }
                ++i;
            }
            // Reached, for instance, at a bare line break inside a list, which would otherwise
            // loop without advancing.
            if (i == 0) return false;
            const std::string_view atom = in.substr(0, i);
            push(EqualsAsciiIgnoreCase(atom, "NIL") ? Kind::Nil : Kind::Atom, atom);
            in.remove_prefix(i);
        }
    } while (!open.empty());
    return true;
}

// Reads a form such as "17-Jul-1996 02:44:25 -0700"; a missing part or wrong separator gives
// nullopt.
std::optional<std::int64_t> ImapInternalDate(std::string_view text) {
    while (text.starts_with(' ')) text.remove_prefix(1);
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto number = [&](std::size_t digits) -> std::optional<int> {
        int value = 0;
        if (text.size() < digits) return std::nullopt;
        auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
        if (error != std::errc() || end != text.data() + digits) return std::nullopt;
        text.remove_prefix(digits);
        return value;
    };
    auto skip = [&](char c) {
        if (text.empty() || text.front() != c) return false;
        text.remove_prefix(1);
        return true;
    };
    // The day may have one digit, as in "1-Jan-1970", also after the padding space skipped above.
    const std::size_t dayDigits = text.size() > 1 && text[1] == '-' ? 1 : 2;
    const auto dayOf = number(dayDigits);
    // The size check guarantees the three letters of the month that are compared and removed
    // below.
    if (!dayOf || !skip('-') || text.size() < 4) return std::nullopt;
    int monthOf = 0;
    for (int m = 0; m < 12; ++m)
        if (EqualsAsciiIgnoreCase(text.substr(0, 3), kMonths[m])) monthOf = m + 1;
    text.remove_prefix(3);
    if (monthOf == 0 || !skip('-')) return std::nullopt;
    const auto yearOf = number(4);
    if (!yearOf || !skip(' ')) return std::nullopt;
    const auto hour = number(2);
    if (!hour || !skip(':')) return std::nullopt;
    const auto minute = number(2);
    if (!minute || !skip(':')) return std::nullopt;
    const auto second = number(2);
    if (!second || !skip(' ') || text.empty()) return std::nullopt;
    const int sign = text.front() == '-' ? -1 : 1;
    if (text.front() != '-' && text.front() != '+') return std::nullopt;
    text.remove_prefix(1);
    const auto zoneHours = number(2);
    const auto zoneMinutes = number(2);
    if (!zoneHours || !zoneMinutes) return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{year{*yearOf}, month{static_cast<unsigned>(monthOf)}, day{static_cast<unsigned>(*dayOf)}};
    // Refuses days the calendar lacks, such as 31-Feb.
    if (!date.ok()) return std::nullopt;
    // The zone offset is subtracted to reach UTC: 01-Jan-1970 00:00:00 +0100 gives -3600, and with
    // -0700 it gives 25200.
    return duration_cast<seconds>(sys_days(date).time_since_epoch()).count() + *hour * 3600 + *minute * 60 + *second -
           sign * (*zoneHours * 3600 + *zoneMinutes * 60);
}

}  // namespace tarnwick
