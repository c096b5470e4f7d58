// Message row texts in the six languages.
#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <cstdlib>

#include "store/MailTexts.h"

namespace tarnwick {
namespace {

// Stored rows format their date in local time; the tests fix the zone so the expected texts hold.
class MailTextsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("TZ", "Europe/Zurich", 1);
        ::tzset();
        // ICU keeps the zone it first saw: set its default as well.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Zurich"));
    }
};

Header Stored(std::int64_t date) {
    Header row;
    row.Account = 0;
    row.Id = 42;
    row.Sender = "Alice Martin";
    row.Subject = "Budget";
    row.Real = MessageInfo{.Key = "1:42", .Date = date};
    return row;
}

TEST_F(MailTextsTest, EmptySenderAndSubjectFallBackByFolder) {
    Header row = Stored(1'767'225'600);  // 2026-01-01 00:00 UTC
    row.Sender.clear();
    row.Subject.clear();
    const std::array<const char*, 6> subjects{"(Sans objet)", "(No subject)", "(Senza oggetto)", "(Kein Betreff)",
                                              "(Sin asunto)", "(Sem assunto)"};
    for (int language = 0; language < 6; ++language)
        EXPECT_EQ(MailField(row, language, "Subject"), subjects[static_cast<std::size_t>(language)]);
    EXPECT_EQ(MailField(row, 1, "Sender"), "Unknown sender");
    row.Folder = FolderSlot::Sent;
    EXPECT_EQ(MailField(row, 1, "Sender"), "No recipient");
    row.Folder = FolderSlot::Drafts;
    EXPECT_EQ(MailField(row, 3, "Sender"), "Kein Empfänger");
    row.Sender = "Bob";
    EXPECT_EQ(MailField(row, 3, "Sender"), "Bob");
}

TEST_F(MailTextsTest, TimesFollowTheCultureAndSampleRowsSayYesterday) {
    const Header row = Stored(1'767'225'600);  // 01:00 in Zurich
    const std::array<const char*, 6> times{"01 janv. 01:00", "01 Jan 01:00", "01 gen 01:00",
                                           "01 Jan. 01:00", "01 ene 01:00", "01 jan. 01:00"};
    for (int language = 0; language < 6; ++language)
        EXPECT_EQ(MailTime(row, language), times[static_cast<std::size_t>(language)]) << language;
    EXPECT_EQ(MailField(row, 1, "ReaderDate"), "01 Jan 01:00") << "not today: the list's date";

    const Header today = Stored(::time(nullptr));
    EXPECT_EQ(MailField(today, 1, "ReaderDate").size(), 5u) << MailField(today, 1, "ReaderDate");

    Header sample;
    sample.Id = 9990;
    const std::array<const char*, 6> yesterday{"Hier", "Yesterday", "Ieri", "Gestern", "Ayer", "Ontem"};
    for (int language = 0; language < 6; ++language)
        EXPECT_EQ(MailField(sample, language, "Date"), yesterday[static_cast<std::size_t>(language)]);
}

TEST_F(MailTextsTest, AccessibleNameJoinsTheRowsFacts) {
    Header row = Stored(1'767'225'600);
    EXPECT_EQ(MessageName(row, 1), "Read, Alice Martin, Budget, 01 Jan 01:00, , , ");
    row.Favorite = true;
    EXPECT_EQ(MessageName(row, 2), "Letto, Alice Martin, Budget, 01 gen 01:00, Preferito, , ");
    row.Unread = true;
    row.Favorite = true;
    row.Real->Attached = true;
    row.ConversationSize = 3;
    row.ConversationHead = row.Id;
    EXPECT_EQ(MailField(row, 1, "AccessibleName"),
              "Unread, Alice Martin, Budget, 01 Jan 01:00, Starred, With attachment, 3 messages");
    EXPECT_EQ(MessageName(row, 3), "Ungelesen, Alice Martin, Budget, 01 Jan. 01:00, Favorit, Mit Anhang, 3 Nachrichten");
}

}  // namespace
}  // namespace tarnwick
