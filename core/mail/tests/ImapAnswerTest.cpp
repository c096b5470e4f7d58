// The reader of raw IMAP answers behind the summaries of a folder.
#include <gtest/gtest.h>

#include "base/Errors.h"
#include "mail/ImapAnswer.h"
#include "mail/ImapFolders.h"

namespace tarnwick {
namespace {

TEST(ImapAnswer, FetchLinesAmongOtherAnswers) {
    const std::string references = "References: <a@x>\r\n <b@x>\r\n\r\n";
    const std::string raw =
        "* 3 EXISTS\r\n"
        "* OK [UIDNEXT 9] an unbalanced ( and a \" in free text\r\n"
        "* 1 FETCH (UID 7 FLAGS (\\Seen $Junk) ENVELOPE (NIL \"say \\\"hi\\\" \\\\ there\" NIL) "
        "BODY[HEADER.FIELDS (REFERENCES)] {" + std::to_string(references.size()) + "}\r\n" + references + ")\r\n"
        "* 2 fetch (uid 8 X-GM-THRID 18446744073709551615 BODY[HEADER.FIELDS (REFERENCES)] \"\")\r\n"
        "* LIST () \"/\" {5}\r\nFETCH\r\n"
        "* 4 FETCH (UID 9 FLAGS ())\n";
    const ImapAnswer answer(raw);
    ASSERT_EQ(answer.Fetches().size(), 3u);

    const ImapAnswer::Node first = answer.At(answer.Fetches()[0].items);
    EXPECT_EQ(answer.Fetches()[0].sequence, 1u);
    ASSERT_EQ(first.Count(), 8u);
    EXPECT_EQ(first[0].Text(), "UID");
    EXPECT_EQ(first[1].Number(), 7u);
    EXPECT_EQ(first[3].Count(), 2u);
    EXPECT_EQ(first[3][0].Text(), "\\Seen");
    const ImapAnswer::Node envelope = first[5];
    EXPECT_TRUE(envelope[0].IsNil());
    EXPECT_EQ(envelope[1].Text(), "say \"hi\" \\ there");
    EXPECT_TRUE(envelope[7].IsNil());  // past the end
    EXPECT_EQ(first[6].Text(), "BODY[HEADER.FIELDS (REFERENCES)]");
    EXPECT_EQ(first[7].Text(), references);

    const ImapAnswer::Node second = answer.At(answer.Fetches()[1].items);
    EXPECT_EQ(second[3].Number(), 18446744073709551615u);
    EXPECT_EQ(second[5].kind(), ImapAnswer::Kind::String);
    EXPECT_TRUE(second[5].Text().empty());
    EXPECT_FALSE(second[2].Number());  // not a number

    const ImapAnswer::Node third = answer.At(answer.Fetches()[2].items);
    EXPECT_EQ(answer.Fetches()[2].sequence, 4u);
    EXPECT_EQ(third[3].Count(), 0u);
    EXPECT_TRUE(third[3].IsList());
}

// Servers may leave out trailing fields: the summary reads them as absent and never past its list.
TEST(ImapAnswer, ShortBodyStructures) {
    const ImapAnswer answer("* 1 FETCH (BODYSTRUCTURE (\"TEXT\") UID 3)\r\n");
    const ImapAnswer::Node items = answer.At(answer.Fetches()[0].items);
    const ImapAnswer::Node body = items[1];
    EXPECT_EQ(body.Count(), 1u);
    EXPECT_TRUE(body[1].IsNil());
    EXPECT_TRUE(body[9][1].IsNil());
    EXPECT_FALSE(body[0].First().IsList());
    EXPECT_TRUE(items[3].Number() == 3u);
}

// The literal's bytes are taken as they are, parentheses included, whichever form announced them.
TEST(ImapAnswer, LiteralForms) {
    const std::pair<std::string, std::string> cases[] = {
        {"* 1 FETCH (BODY[] {3+}\r\na)b UID 2)\r\n", "a)b"},  // non-synchronising
        {"* 1 FETCH (BODY[] {3}\na)b UID 2)\n", "a)b"},       // a bare LF after the brace
        {"* 1 FETCH (BODY[] {0}\r\n UID 2)\r\n", ""},
    };
    for (const auto& [raw, text] : cases) {
        SCOPED_TRACE(raw);
        const ImapAnswer answer(raw);
        ASSERT_EQ(answer.Fetches().size(), 1u);
        const ImapAnswer::Node items = answer.At(answer.Fetches()[0].items);
        EXPECT_EQ(items[1].Text(), text);
        EXPECT_EQ(items[3].Number(), 2u);
    }
}

TEST(ImapAnswer, MalformedFetchAnswersAreSteppedOverAndCounted) {
    const std::vector<std::string> cases = {
        "* 1 FETCH (UID 7\r\n",                          // list never closed
        "* 1 FETCH (UID 7",                              // the answer ends without its line break
        "* 1 FETCH (BODY[] {2}ab)\r\n",                  // no line break after the literal's length
        "* 1 FETCH (BODY[] {x}\r\nab)\r\n",              // not a length
        "* 1 FETCH (UID 7 BODY[] {40}\r\nshort)\r\n",    // literal longer than what came
        "* 1 FETCH (UID 7 ENVELOPE (\"a\rb\"))\r\n",      // line break inside a quoted string
        "* 1 FETCH (UID 7) trailing\r\n",                // more after the item list
        "* 1 FETCH UID 7\r\n",                           // no item list
        "* 1 FETCH (BODY[HEADER 7)\r\n",                 // section never closed
        "* 1 FETCH (" + std::string(200, '(') + std::string(200, ')') + ")\r\n",  // nested beyond belief
    };
    for (const std::string& raw : cases) {
        SCOPED_TRACE(raw.substr(0, 60));
        const ImapAnswer alone(raw);
        EXPECT_TRUE(alone.Fetches().empty());
        EXPECT_EQ(alone.Unreadable(), std::vector<std::uint32_t>{1});
        if (!raw.ends_with("\r\n")) continue;
        // Its neighbours are read as if it were not there.
        const ImapAnswer among("* 4 FETCH (UID 6)\r\n" + raw + "* 2 FETCH (UID 8)\r\n");
        ASSERT_EQ(among.Fetches().size(), 2u);
        EXPECT_EQ(among.At(among.Fetches()[0].items)[1].Number(), 6u);
        EXPECT_EQ(among.At(among.Fetches()[1].items)[1].Number(), 8u);
        EXPECT_EQ(among.Unreadable(), std::vector<std::uint32_t>{1});
    }
}

TEST(ImapAnswer, AnnouncedLiterals) {
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
        {"* 1 FETCH (BODY[] {12}\r\n", 12}, {"a {0}\r\n", 0}, {"a {3+}\r\n", 3}, {"{7}", 7},
        {"a {}\r\n", std::nullopt},         {"a {x}\r\n", std::nullopt},   {"a 12}\r\n", std::nullopt},
        {"a {1 2}\r\n", std::nullopt},      {"plain line\r\n", std::nullopt}, {"12}\r\n", std::nullopt}};
    for (const auto& [line, expected] : cases) EXPECT_EQ(AnnouncedLiteral(line), expected) << line;
}

TEST(ImapAnswer, InternalDates) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"17-Jul-2024 02:44:25 +0000", 1721184265},
        {" 7-Jul-2024 02:44:25 +0200", 1720313065},  // padded day, zone east of UTC
        {"7-jul-2024 02:44:25 -0130", 1720325665},
        {"29-Feb-2024 00:00:00 +0000", 1709164800},
        {"30-Feb-2024 00:00:00 +0000", std::nullopt},
        {"17-Jux-2024 02:44:25 +0000", std::nullopt},
        {"17-Jul-2024 02:44:25", std::nullopt},
        {"17-Jul-2024 02:44:25 0000", std::nullopt},
        {"17-Jul-24 02:44:25 +0000", std::nullopt},
        {"", std::nullopt},
        {"1", std::nullopt}};
    for (const auto& [text, expected] : cases) EXPECT_EQ(ImapInternalDate(text), expected) << text;
}

// A listing with STATUS values (LIST-STATUS): names quoted, as atoms or literals and in modified UTF-7,
// each folder's values where the server sent them whole, none for a folder without them.
TEST(ImapAnswer, ListingWithStatusValues) {
    const std::string answer =
        "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
        "* STATUS INBOX (MESSAGES 3 UIDNEXT 4 UIDVALIDITY 9 HIGHESTMODSEQ 12)\r\n"
        "* LIST (\\HasNoChildren \\Sent) \"/\" {4}\r\nSent\r\n"
        "* STATUS {4}\r\nSent (MESSAGES 0 UIDNEXT 1 UIDVALIDITY 10 HIGHESTMODSEQ 1)\r\n"
        "* LIST (\\HasNoChildren) \".\" \"Archives &AOk-t&AOk-\"\r\n"
        "* STATUS \"Archives &AOk-t&AOk-\" (MESSAGES 1 UIDNEXT 2)\r\n"
        "* LIST (\\Noselect) NIL Flat\r\n";
    const std::vector<ListedFolder> listed = ReadListWithStatus(answer);
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].Folder.FullName, "INBOX");
    ASSERT_TRUE(listed[0].Status);
    EXPECT_EQ(listed[0].Status->Exists, 3u);
    EXPECT_EQ(listed[0].Status->UidNext, 4u);
    EXPECT_EQ(listed[0].Status->UidValidity, 9u);
    EXPECT_EQ(listed[0].Status->HighestModSeq, 12u);
    EXPECT_EQ(listed[1].Folder.FullName, "Sent");
    EXPECT_EQ(listed[1].Folder.Attributes, (std::vector<std::string>{"\\HasNoChildren", "\\Sent"}));
    ASSERT_TRUE(listed[1].Status);
    EXPECT_EQ(listed[1].Status->UidValidity, 10u);
    EXPECT_EQ(listed[2].Folder.FullName, "Archives \u00E9t\u00E9");
    EXPECT_EQ(listed[2].Folder.Delimiter, '.');
    EXPECT_FALSE(listed[2].Status) << "without UIDVALIDITY the values are not whole";
    EXPECT_EQ(listed[3].Folder.Delimiter, '\0');
    EXPECT_FALSE(listed[3].Status);
}

}  // namespace
}  // namespace tarnwick
