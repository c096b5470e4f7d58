#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "store/Header.h"
#include "store/SampleMail.h"
#include "text/CultureDate.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

Profile Account(std::string label = "Travail", std::string color = "#112233") {
    return {"alice@example.test", false, {"imap.example.test", 993, false, "alice"},
            {"smtp.example.test", 465, false, "alice"}, std::move(label), std::move(color)};
}

Header Stored(std::string sender, std::string body = "Bonjour") {
    Header h;
    h.Account = 1;
    h.Id = 77;
    h.Sender = std::move(sender);
    h.Real = MessageInfo{"7:42", 1751364000, "jean@example.test", "", "<m@x>", true, std::move(body), {}, {}};
    h.Mailbox = Account();
    return h;
}

Header Sample(int mailbox, int id, int person = 1) {
    Header h;
    h.Account = mailbox;
    h.Id = id;
    h.Sender = std::string(SampleMail::kSenderNames[static_cast<std::size_t>(person)]);
    return h;
}

// Every test pins the zone so that local times are the same on every machine.
class HeaderTest : public ::testing::Test {
protected:
    void SetUp() override { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Zurich")); }
};

TEST_F(HeaderTest, InitialsOfStoredRows) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"jean", "J"},
        {"jean   du pont", "JD"},
        {"  élodie martin  ", "ÉM"},
        {"\xF0\x9D\x90\x80nna smith", "\xF0\x9D\x90\x80S"},  // a letter outside the BMP stays whole
        {"ßeta", "ß"},
    };
    for (const auto& [sender, initials] : cases) EXPECT_EQ(Stored(sender).Initials(), initials) << sender;
}

TEST_F(HeaderTest, PreviewCutsThenJoinsLines) {
    EXPECT_EQ(Utf16Length(Stored("x", std::string(200, 'a')).Preview()), 140u);
    EXPECT_EQ(Stored("x", "a\r\nb").Preview(), "a b");
    EXPECT_EQ(Stored("x", "a\rb\nc\fd\xC2\x85" "e\xE2\x80\xA8" "f\xE2\x80\xA9g").Preview(), "a b c d e f g");
    EXPECT_EQ(Stored("x", "").Preview(), "jean@example.test");
    // A pair straddling unit 140 is left out whole, never cut in two.
    std::string body = std::string(139, 'a') + "\xF0\x9F\x98\x80" + "b";
    EXPECT_EQ(Stored("x", body).Preview(), std::string(139, 'a'));
    // The cut comes first: a CR LF split by it leaves one blank for the CR.
    EXPECT_EQ(Stored("x", std::string(139, 'a') + "\r\nzz").Preview(), std::string(139, 'a') + " ");
}

TEST_F(HeaderTest, ConversationRules) {
    Header head = Stored("Jean");
    head.ConversationHead = head.Id;
    head.ConversationSize = 3;
    head.OtherUnread = true;
    EXPECT_TRUE(head.DisplayUnread());
    EXPECT_EQ(head.ConversationCaption(), "3 ⌄");
    EXPECT_TRUE(head.CanExpand());
    EXPECT_FALSE(head.IsReplyRow());

    head.Expanded = true;
    EXPECT_FALSE(head.DisplayUnread());
    EXPECT_EQ(head.ConversationCaption(), "3 ⌃");
    head.Unread = true;
    EXPECT_TRUE(head.DisplayUnread());

    Header reply = head;
    reply.Id = 70;
    EXPECT_TRUE(reply.IsReplyRow());
    EXPECT_FALSE(reply.CanExpand());

    Header alone = Stored("Jean");
    EXPECT_EQ(alone.ConversationHead, 0);
    EXPECT_FALSE(alone.CanExpand());
    EXPECT_FALSE(alone.IsReplyRow());
}

TEST_F(HeaderTest, EqualityFollowsArchiveReplies) {
    Header a = Stored("Jean"), b = Stored("Jean");
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Header>{}(a), std::hash<Header>{}(b));
    EXPECT_EQ(a.ArchiveCount(), 1);
    EXPECT_TRUE(a.GmailArchiveReplies().empty());

    Header r1 = Stored("Paul"), r2 = Stored("Marie");
    a.Replies = std::make_shared<ArchiveReplies>(std::vector<Header>{r1, r2});
    b.Replies = std::make_shared<ArchiveReplies>(std::vector<Header>{r1, r2});
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.ArchiveCount(), 3);
    b.Replies = std::make_shared<ArchiveReplies>(std::vector<Header>{r2, r1});
    EXPECT_NE(a, b);
    b.Replies = std::make_shared<ArchiveReplies>(std::vector<Header>{r1, Stored("Autre")});
    EXPECT_NE(a, b);
    b.Replies.reset();
    EXPECT_NE(a, b);
    Header c = Stored("Jean");
    c.Subject = "autre";
    EXPECT_NE(c, Stored("Jean"));
}

TEST_F(HeaderTest, SampleRows) {
    EXPECT_EQ(Sample(2, 10000).FormatTime("fr-CH", "Hier"), "09:51");
    EXPECT_EQ(Sample(0, 10000).Time(), "10:42");
    EXPECT_EQ(Sample(1, 9990).FormatTime("en-GB", "Yesterday"), "Yesterday");
    EXPECT_EQ(Sample(1, 9990).Time(), "Hier");
    Header early = Sample(0, 9980);
    EXPECT_EQ(early.Stamp(), 49904);
    EXPECT_EQ(early.FormatTime("fr-CH", "Hier"), FormatLocalDate(TodayAtLocal(9, 24), "dd MMM HH:mm", "fr-CH"));
    EXPECT_TRUE(early.FormatTime("fr-CH", "Hier").ends_with("09:24"));

    // Equal ids interleave with mailbox 0 first.
    EXPECT_GT(Sample(0, 10000).Stamp(), Sample(4, 10000).Stamp());
    EXPECT_GT(Sample(4, 10000).Stamp(), Sample(0, 9999).Stamp());

    Header lake = Sample(3, 5, 0);
    EXPECT_TRUE(lake.Lake());
    EXPECT_TRUE(lake.Attachment());
    EXPECT_EQ(lake.Initials(), SampleMail::kInitials[0]);
    EXPECT_EQ(lake.Avatar(), "#FCE2D5");
    EXPECT_EQ(lake.Label(), "Projets");
    EXPECT_EQ(lake.Color(), "#32679C");
    Header studio = Sample(0, 5, 6);
    EXPECT_EQ(studio.Person(), 6);
    EXPECT_EQ(studio.Ink(), "#435B77");
    EXPECT_EQ(studio.Preview(), SampleMail::kPreviews[6]);
    EXPECT_FALSE(studio.Lake());
    EXPECT_EQ(studio.Label(), "Perso");
    EXPECT_EQ(studio.Color(), "#2563EB");
}

TEST_F(HeaderTest, StoredRowsUseTheirAccount) {
    Header h = Stored("Jean Dupont");
    EXPECT_EQ(h.Label(), "Travail");
    EXPECT_EQ(h.Color(), "#112233");
    EXPECT_EQ(h.Stamp(), 77);
    EXPECT_TRUE(h.Attachment());
    EXPECT_FALSE(h.Lake());
    EXPECT_EQ(h.Avatar(), "#FCE2D5");  // not a sample sender: the first entry
    h.Sender = std::string(SampleMail::kSenderNames[2]);
    EXPECT_EQ(h.Avatar(), "#FCE1E9");

    h.Mailbox = Account("", "");
    EXPECT_EQ(h.Label(), "Studio");
    EXPECT_EQ(h.Color(), "#6951AF");
}

// The fallback tables have five entries: accounts beyond them must not read past the end.
TEST_F(HeaderTest, AccountsBeyondTheFallbackTables) {
    Header h = Stored("Jean");
    h.Mailbox = Account("", "");
    for (int account : {5, 6, 9, 1000}) {
        h.Account = account;
        EXPECT_EQ(h.Label(), "alice@example.test");
        EXPECT_FALSE(h.Color().empty());
        EXPECT_EQ(h.Color()[0], '#');
    }
    Header sample = Sample(7, 10000);
    EXPECT_EQ(sample.Time(), "09:51");  // mailbox 7 takes the entry of mailbox 2
    EXPECT_FALSE(sample.Label().empty());
    sample.Account = -3;
    EXPECT_FALSE(sample.Color().empty());
}

TEST_F(HeaderTest, CultureDateFormats) {
    // 1 July 2025 10:00 UTC is 12:00 in Zurich.
    const std::pair<const char*, const char*> cases[] = {
        {"fr-CH", "01 juil. 12:00"}, {"en-GB", "01 Jul 12:00"},  {"it-CH", "01 lug 12:00"},
        {"de-CH", "01 Juli 12:00"},  {"es-ES", "01 jul 12:00"}, {"pt-PT", "01 jul. 12:00"},
    };
    Header h = Stored("Jean");
    for (const auto& [culture, text] : cases) EXPECT_EQ(h.FormatTime(culture, "Hier"), text) << culture;
}

}  // namespace
}  // namespace tarnwick
