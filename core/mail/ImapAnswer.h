#pragma once
// A fast reader of IMAP answers (RFC 3501 section 9 data): NIL, atoms, quoted strings, literals and
// parenthesised lists, laid out as one flat tree in pre-order over the answer's own bytes. A large
// FETCH answer is read here in one pass without an allocation per value, which is what makes a first
// synchronisation of a big folder cheap on the client.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class ImapAnswer {
public:
    enum class Kind : std::uint8_t { Nil, Atom, String, List };

    struct Value {
        Kind kind = Kind::Nil;
        std::uint32_t count = 0;  // direct children of a list
        std::uint32_t span = 1;   // nodes of the subtree, this one included
        std::string_view text;    // atom or string contents (unescaped)
    };

    // A view of one node: children are found by skipping subtrees. A node past the end of a list is a
    // NIL of its own (no answer behind it), so that missing trailing fields read as absent.
    class Node {
    public:
        Node(const std::vector<Value>* nodes, std::uint32_t at) : nodes_(nodes), at_(at) {}
        Kind kind() const { return nodes_ != nullptr ? (*nodes_)[at_].kind : Kind::Nil; }
        bool IsNil() const { return kind() == Kind::Nil; }
        bool IsList() const { return kind() == Kind::List; }
        bool IsText() const { return kind() == Kind::Atom || kind() == Kind::String; }
        std::string_view Text() const { return nodes_ != nullptr ? (*nodes_)[at_].text : std::string_view(); }
        std::uint32_t Count() const { return IsList() ? (*nodes_)[at_].count : 0; }
        // The i-th child of a list; a NIL node past the end.
        Node operator[](std::uint32_t i) const;
        // The first child, then each next sibling: walking a list without rescanning it. Only within
        // the list's Count(): past its last child these are not NIL but the nodes that follow.
        Node First() const { return Count() > 0 ? Node(nodes_, at_ + 1) : Node(nullptr, 0); }
        Node Next() const { return nodes_ != nullptr ? Node(nodes_, at_ + (*nodes_)[at_].span) : Node(nullptr, 0); }
        std::optional<std::uint64_t> Number() const;

    private:
        const std::vector<Value>* nodes_;
        std::uint32_t at_;
    };

    // One FETCH answer: the message's sequence number and its item list.
    struct Fetch {
        std::uint32_t sequence = 0;
        std::uint32_t items = 0;  // index of the item list's node
    };

    // Reads every untagged line of an answer (literals inline, as the server sent them). FETCH answers
    // are kept; other lines are stepped over. A malformed FETCH line (an item the grammar does not
    // allow, an unbalanced list) is stepped over too and counted: the lines are told apart before any is
    // parsed, so one message the server describes badly costs that message only, not its neighbours.
    explicit ImapAnswer(std::string raw);
    ImapAnswer(const ImapAnswer&) = delete;  // the nodes view the answer's own bytes
    ImapAnswer& operator=(const ImapAnswer&) = delete;

    const std::vector<Fetch>& Fetches() const { return fetches_; }
    // The sequence numbers of the FETCH lines that could not be read, in the answer's order.
    const std::vector<std::uint32_t>& Unreadable() const { return unreadable_; }
    Node At(std::uint32_t index) const { return Node(&nodes_, index); }

private:
    bool ParseValue(std::string_view& in);
    std::string raw_;
    std::vector<Value> nodes_;
    std::vector<std::uint32_t> open_;  // the lists being read, innermost last
    std::deque<std::string> unescaped_;  // quoted strings that held escapes
    std::vector<Fetch> fetches_;
    std::vector<std::uint32_t> unreadable_;
};

// The length of the literal a line announces ("... {123}\r\n" or "{123+}"), or none.
std::optional<std::size_t> AnnouncedLiteral(std::string_view line);

// An INTERNALDATE ("17-Jul-2024 02:44:25 +0200", the day may be padded with a space) as Unix seconds;
// none when the text is not one.
std::optional<std::int64_t> ImapInternalDate(std::string_view text);

}  // namespace tarnwick
