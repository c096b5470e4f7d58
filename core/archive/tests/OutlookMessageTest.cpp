/*
 * Tests OutlookMessage with small notes built property by property through NoteFile, and with real
 * samples that are then damaged. Failures come in two forms, which the tests keep apart. A broken
 * rule of the note's own layout gives a FormatException with the French message and no inner
 * cause, as ExpectRefused checks; trouble in the compound file beneath, or an impossible date,
 * gives "Invalid MSG". The helpers for code pages, locales and the property table are also called
 * directly.
 */
#include "archive/OutlookMessage.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "archive/tests/NoteFile.h"
#include "base/Errors.h"

namespace tarnwick {
namespace {

// libgsf checks the block numbers of a damaged file with its own assertions, which log a critical
// and fail the read; this program makes every critical fatal, so those of its compound-file reader,
// and only those, are let through.
const bool compoundFileChecksTolerated = [] {
    // GLib aborts when the handler returns TRUE and goes on when it returns FALSE; a message
    // without a domain stays fatal. As the initialiser of a namespace-scope constant, this runs
    // before main and so before the first test.
    g_test_log_set_fatal_handler(
        [](const gchar* domain, GLogLevelFlags, const gchar*, gpointer) -> gboolean {
            return domain == nullptr || std::string_view(domain) != "libgsf:msole";
        },
        nullptr);
    return true;
}();

using testing::FileTime;
using testing::NoteFile;
using testing::Raw;

MailFields Read(const Bytes& file) { return OutlookMessage::Read(file, {}); }

// The failure a broken rule of the layout gives: a plain format error, no wrapped cause.
void ExpectRefused(const Bytes& file, const std::string& why) {
    // An exception of another type is not caught here and fails the test through gtest.
    try {
        Read(file);
        ADD_FAILURE() << why << ": read";
    } catch (const FormatException& e) {
        EXPECT_EQ(e.Message(), "Message Outlook illisible.") << why;
        EXPECT_FALSE(e.inner()) << why;
    }
}

TEST(OutlookMessage, ReadsTheFiveFieldsOfANote) {
    NoteFile note = NoteFile::Note("Réunion de lundi");
    // Both 0x5D01 and 0x0C1F offer an address. The first one wins, so the X.500 path does not
    // appear in Sender.
    note.Root.Text(0x0C1A, "Anne Martin").Text(0x5D01, "anne@example.test").Text(0x0C1F, "/O=EXAMPLE/CN=ANNE");
    note.Root.Text(0x1000, "Bonjour à tous,\r\nà lundi.");
    // The second time is 100 seconds later, so the expected stamp shows which of the two was
    // taken.
    note.Root.Set(0x00390040, FileTime(1'700'000'000)).Set(0x0E060040, FileTime(1'700'000'100));
    // Types 1 and 2 are listed in the order of their storages, not grouped by type; 3 and the
    // unknown 7 are dropped. A name equal to the address is shown once, and an empty name leaves
    // the address without angle brackets.
    note.AddRecipient(1, "Bruno", "bruno@example.test");
    note.AddRecipient(3, "Caché", "bcc@example.test");
    note.AddRecipient(2, "carla@example.test", "carla@example.test");
    note.AddRecipient(1, "", "dan@example.test");
    note.AddRecipient(7, "Inconnu", "odd@example.test");
    const MailFields fields = Read(note.Write());
    EXPECT_EQ(fields.Sender, "Anne Martin <anne@example.test>");
    EXPECT_EQ(fields.Recipients, "Bruno <bruno@example.test>, carla@example.test, dan@example.test");
    EXPECT_EQ(fields.Subject, "Réunion de lundi");
    EXPECT_EQ(fields.Body, "Bonjour à tous,\r\nà lundi.");
    EXPECT_EQ(fields.Stamp, 1'700'000'000);
}

TEST(OutlookMessage, ComposesSenderAndRecipientsFromTheFirstFilledProperties) {
    struct Case {
        std::vector<std::pair<std::uint16_t, std::string>> root;
        std::string sender;
    } cases[] = {
        {{{0x0C1A, "a@example.test"}, {0x5D01, "a@example.test"}}, "a@example.test"},
        {{{0x0C1A, "Seul nom"}}, "Seul nom"},
        {{{0x0065, "b@example.test"}}, "b@example.test"},
        {{{0x0C1A, "  "}, {0x0042, "Pour le compte"}, {0x5D01, "\u00A0\u3000"}, {0x5D02, "rep@example.test"}},
         "Pour le compte <rep@example.test>"},
        // Inside an organisation the sender may carry only its X.500 path: shown as the address.
        {{{0x0C1A, "Anne"}, {0x0C1F, "/O=EXAMPLE/OU=FIRST/CN=RECIPIENTS/CN=ANNE"}},
         "Anne </O=EXAMPLE/OU=FIRST/CN=RECIPIENTS/CN=ANNE>"},
    };
    // For the name 0x0C1A is tried before 0x0042, for the address 0x5D01 before 0x5D02. A property
    // of blanks counts as unfilled, even when the blanks are U+00A0 or U+3000, so the next one is
    // used. With only a name or only an address, that text stands alone.
    for (const Case& c : cases) {
        NoteFile note = NoteFile::Note();
        for (const auto& [id, text] : c.root) note.Root.Text(id, text);
        EXPECT_EQ(Read(note.Write()).Sender, c.sender);
    }
    NoteFile note = NoteFile::Note();
    // The empty 0x39FE makes 0x3003 supply the address. The returned reference is used up within
    // this statement, because the next AddRecipient may move the vector's elements.
    note.AddRecipient(1, "Nom", "").Text(0x3003, "nom@example.test");
    note.AddRecipient(2, "Sans adresse", "");
    EXPECT_EQ(Read(note.Write()).Recipients, "Nom <nom@example.test>, Sans adresse");
}

// Case does not matter, but the class must be IPM.Note itself or continue with a dot:
// "ipm.note.smime" is read, "IPM.Notes" is not.
TEST(OutlookMessage, TakesOnlyNotesByTheirClass) {
    const std::pair<const char*, bool> classes[] = {
        {"IPM.Note", true},           {"ipm.note.smime", true},       {"IPM.Note.Rules.OofTemplate.Microsoft", true},
        {"IPM.Notes", false},         {"IPM.Schedule.Meeting.Request", false},
        {"IPM.Appointment", false},   {"IPM.Contact", false},         {"IPM.Task", false},
        {"IPM.Post", false},          {"IPM.StickyNote", false},      {"REPORT.IPM.Note.NDR", false},
        {"", false},
    };
    for (const auto& [kind, read] : classes) {
        NoteFile note = NoteFile::Note();
        // Replaces the class set by Note, since streams are kept in a map by name.
        note.Root.Text(0x001A, kind);
        if (read)
            EXPECT_EQ(Read(note.Write()).Subject, "Bonjour") << kind;
        else
            ExpectRefused(note.Write(), kind);
    }
}

TEST(OutlookMessage, RefusesEachBrokenRuleOfTheLayout) {
    std::vector<std::pair<std::string, Bytes>> files;
    {
        NoteFile note = NoteFile::Note();
        note.WithProperties = false;
        files.emplace_back("no properties stream", note.Write());
    }
    {
        NoteFile note = NoteFile::Note();
        // The header takes 32 bytes and leaves 8, half of a 16-byte entry.
        note.Root.Properties = Bytes(40, 0);
        files.emplace_back("a properties stream of 40 bytes", note.Write());
    }
    {
        NoteFile note = NoteFile::Note();
        note.Root.Properties = Bytes(16, 0);
        files.emplace_back("a properties stream shorter than its header", note.Write());
    }
    {
        NoteFile note = NoteFile::Note();
        note.AddRecipient(1, "Un", "un@example.test");
        note.RecipientCount = 2;
        files.emplace_back("a count of 2 with one recipient storage", note.Write());
    }
    {
        NoteFile note = NoteFile::Note();
        note.RecipientCount = 10'001;
        files.emplace_back("10,001 recipients", note.Write());
    }
    {
        NoteFile note = NoteFile::Note();
        // Seven bytes cannot be split into two-byte UTF-16 units.
        note.Root.Streams[testing::NoteStorage::Name(0x0037, "001F")] = Raw("abcdefg");
        files.emplace_back("a 7-byte 001F string", note.Write());
    }
    {
        NoteFile note = NoteFile::Note();
        // 32,769 characters of two bytes make 65,538 bytes, one character over the limit.
        note.Root.Text(0x0037, std::string(32'769, 'x'));
        files.emplace_back("a subject over 65,536 bytes", note.Write());
    }
    {
        NoteFile note = NoteFile::Note();
        // A recipient's header takes 8 bytes, so 4 remain, too few for an entry.
        note.AddRecipient(1, "Un", "un@example.test").Properties = Bytes(12, 0);
        files.emplace_back("a recipient properties stream of 12 bytes", note.Write());
    }
    {
        // Built without Note, so there is no subject either: the right class alone does not make a
        // note.
        NoteFile note;
        note.Root.Text(0x001A, "IPM.Note");
        files.emplace_back("a note with nothing but its class", note.Write());
    }
    for (const auto& [why, file] : files) ExpectRefused(file, why);
    NoteFile fine = NoteFile::Note();
    fine.RecipientCount = 10'000;  // the largest count is allowed: then the first storage is missing
    ExpectRefused(fine.Write(), "10,000 recipients without storages");
}

// Two directory entries naming the same sectors: each stream alone fits the file, both together do
// not, and the second is refused before it is read.
TEST(OutlookMessage, StreamsNeverAddUpToMoreThanTheFile) {
    // The 20,000 spaces take 40,000 bytes yet read as a blank body, which sends the reader on to
    // the HTML stream.
    NoteFile note = NoteFile::Note("");
    note.Root.Text(0x1000, std::string(20'000, ' '));
    note.Root.Binary(0x1013, Raw("<p>x</p>"));
    Bytes file = note.Write();
    // Directory entries hold their names in UTF-16LE, so searching for these bytes finds where an
    // entry begins.
    const Bytes body = testing::Unicode("__substg1.0_1000001F"), html = testing::Unicode("__substg1.0_10130102");
    const auto entry = [&](const Bytes& name) {
        const auto at = std::search(file.begin(), file.end(), name.begin(), name.end());
        EXPECT_NE(at, file.end());
        return static_cast<std::size_t>(at - file.begin());
    };
    const std::size_t from = entry(body), to = entry(html);
    // Offset 116 of an entry holds the 4-byte start sector, followed by the 8-byte size. After the
    // copy the HTML entry claims the body's 40,000 bytes instead of its own 8.
    std::copy_n(file.begin() + from + 116, 12, file.begin() + to + 116);  // start sector and size
    // Read one after the other, the two streams would need 80,000 bytes. The file has to be
    // smaller than that, or the budget would not be exceeded.
    ASSERT_LT(file.size(), 2 * 40'000u);
    ExpectRefused(file, "a stream over the remaining budget");
}

TEST(OutlookMessage, AnythingButACompoundFileIsAnInvalidMsg) {
    // The third input begins with the compound-file signature, so a matching start is not enough.
    for (const Bytes& file : {Raw("From: a@example.test\r\nSubject: x\r\n\r\nbody"), Raw(""),
                              Raw("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 and then nothing")}) {
        try {
            Read(file);
            ADD_FAILURE() << "read";
        } catch (const FormatException& e) {
            EXPECT_EQ(e.Message(), "Invalid MSG");
            // The error met in opening the container is kept as the cause, unlike in the refusals
            // that ExpectRefused checks.
            EXPECT_TRUE(e.inner());
        }
    }
}

TEST(OutlookMessage, ReadsNarrowStringsInTheNotesCodePage) {
    struct Case {
        // An empty optional leaves the property out of the note, which is a case apart from a
        // stored 0.
        std::optional<std::uint64_t> page, locale;
        std::string bytes, text;
    } cases[] = {
        {std::nullopt, std::nullopt, "\xE9t\xE9 \x80", "été €"},
        {0, std::nullopt, "\xE9t\xE9", "été"},
        {70'000, std::nullopt, "\xE9t\xE9", "été"},
        {1251, std::nullopt, "\xE0\xE2\xF2\xEE\xEC\xE0\xF2\xE8\xF7\xE5\xF1\xEA\xE8", "автоматически"},
        {65001, std::nullopt, "d\xC3\xA9j\xC3\xA0", "déjà"},
        {1200, std::nullopt, std::string("\x41\x00\xE9\x00", 4), "Aé"},
        // Without a code page the note's locale decides: Russian, Japanese, Traditional Chinese.
        {std::nullopt, 0x0419, "\xE0\xE2\xF2\xEE\xEC\xE0\xF2\xE8\xF7\xE5\xF1\xEA\xE8", "автоматически"},
        {std::nullopt, 0x0411, "\x93\xFA\x96\x7B", "日本"},
        {std::nullopt, 0x0404, "\xA4\xA4\xA4\xE5", "中文"},
        {std::nullopt, 0x0804, "\xD6\xD0\xCE\xC4", "中文"},
        {std::nullopt, 0x0412, "\xC7\xD1\xB1\xB9", "한국"},
        {std::nullopt, 0x0408, "\xE1\xE2\xE3", "αβγ"},
        {std::nullopt, 0x040C, "\xE9t\xE9", "été"},
        // A code page the note carries holds, whatever its locale.
        {1252, 0x0419, "\xE9t\xE9", "été"},
    };
    // A missing page, 0 and the unknown 70,000 end up at Windows-1252 when no locale says
    // otherwise: there E9 is "é" and 80 is "€".
    for (const Case& c : cases) {
        NoteFile note;
        // The four NULs must be gone from the subject that is read. Their even number keeps the
        // UTF-16 text of page 1200 in whole units.
        note.Root.Text(0x001A, "IPM.Note").Narrow(0x0037, c.bytes + std::string(4, '\0'));
        if (c.page) note.Root.Set(0x3FFD0003, *c.page);
        if (c.locale) note.Root.Set(0x3FF10003, *c.locale);
        EXPECT_EQ(Read(note.Write()).Subject, c.text) << c.text;
    }
}

TEST(OutlookMessage, EveryTablePageDecodesItsOwnText) {
    for (std::uint32_t page : {437u, 850u, 866u, 874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1253u, 1254u, 1255u,
                               1256u, 1257u, 1258u, 10000u, 20866u, 21866u, 28592u, 28595u, 28597u, 28605u, 51932u,
                               51949u, 54936u}) {
        // The second argument is the fallback. Comparing CodePage shows that the page itself was
        // found and 1252 did not step in.
        const OutlookMessage::Encoding encoding = OutlookMessage::CodePage(page, {1252});
        EXPECT_EQ(encoding.CodePage, page);
        EXPECT_EQ(encoding.Decode(Raw("Plain ASCII 123")), "Plain ASCII 123") << page;
        // EF BF BD is U+FFFD in UTF-8. A single replacement character is accepted; two in a row
        // would mean that neither byte was decoded.
        EXPECT_EQ(encoding.Decode(Raw("\xC1\xC2")).find("\xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos) << page;
    }
    // The fallback is 1251 here and 1252 above, so a result of 1251 can only be the one passed in.
    for (std::int64_t unknown : {0, -1, 70'000, 1, 42, 65535})
        EXPECT_EQ(OutlookMessage::CodePage(unknown, {1251}).CodePage, 1251u) << unknown;
}

TEST(OutlookMessage, DecodesBinaryHtmlByItsMarkBeforeItsCodePage) {
    struct Case {
        Bytes html;
        std::uint64_t internet;
        std::string body;
    } cases[] = {
        {Raw("\xEF\xBB\xBF<p>d\xC3\xA9j\xC3\xA0</p>"), 1252, "déjà"},
        {Raw("\xFF\xFE<\0p\0>\0\xE9\0<\0/\0p\0>\0"), 1252, "é"},
        {Raw("<p>\xE0\xE2</p>"), 1251, "ав"},
        {Raw("<p>\xE9</p>"), 0, "é"},
    };
    for (const Case& c : cases) {
        NoteFile note = NoteFile::Note();
        // The blank text body gives way to the HTML. 0x3FDE0003 carries the code page of the HTML
        // bytes: 1251 turns E0 E2 into "ав", while with 0 the byte E9 reads as "é". The first two
        // cases claim 1252 but begin with a byte order mark, and the mark wins.
        note.Root.Binary(0x1013, c.html).Set(0x3FDE0003, c.internet).Text(0x1000, " \r\n");
        EXPECT_EQ(Read(note.Write()).Body, c.body) << c.body;
    }
    NoteFile strings = NoteFile::Note();
    // The same property stored as a Unicode string needs no code page.
    strings.Root.Text(0x1013, "<div>Texte <b>gras</b></div>");
    EXPECT_EQ(Read(strings.Write()).Body, "Texte gras");
    NoteFile both = NoteFile::Note();
    // A text body that is not blank takes precedence over the HTML.
    both.Root.Text(0x1000, "le texte").Binary(0x1013, Raw("<p>le HTML</p>"));
    EXPECT_EQ(Read(both.Write()).Body, "le texte");
}

TEST(OutlookMessage, FallsBackToTheDisplayListsWithoutToOrCcRecipients) {
    NoteFile note = NoteFile::Note();
    // A recipient of type 3 does not count as To or Cc, so the display lists are still used.
    note.AddRecipient(3, "Caché", "bcc@example.test");
    // The semicolon inside the first list stays as it is; the two lists are then joined with a
    // comma.
    note.Root.Text(0x0E04, "Bruno; Carla").Text(0x0E03, "Dan");
    EXPECT_EQ(Read(note.Write()).Recipients, "Bruno; Carla, Dan");
    NoteFile mixed = NoteFile::Note();
    mixed.AddRecipient(1, "Bruno", "b@example.test");
    // One To recipient is enough for the display list to be ignored.
    mixed.Root.Text(0x0E04, "ignoré");
    EXPECT_EQ(Read(mixed.Write()).Recipients, "Bruno <b@example.test>");
}

TEST(OutlookMessage, StampsComeFromSubmitThenDeliveryTime) {
    NoteFile delivered = NoteFile::Note();
    // A submit time of zero counts as absent, so the delivery time is taken.
    delivered.Root.Set(0x00390040, 0).Set(0x0E060040, FileTime(86'400));
    EXPECT_EQ(Read(delivered.Write()).Stamp, 86'400);
    NoteFile old = NoteFile::Note();
    // FileTime gives (-11,644,473,599 + 11,644,473,600) × 10,000,000 = 10,000,000, one second
    // above the zero that stands for no date.
    old.Root.Set(0x00390040, FileTime(-11'644'473'599));  // 1 January 1601, 00:00:01
    EXPECT_EQ(Read(old.Write()).Stamp, -11'644'473'599);
    // A note that was never sent nor received has no date, as MIME mail without a Date header.
    const MailFields undated = Read(NoteFile::Note("Seul le sujet").Write());
    EXPECT_EQ(undated, (MailFields{"", "", "Seul le sujet", "", MailFields::NoDate}));
    // The first value has its top bit set; the second is the first second of the year 10000. Such
    // a date refuses the whole note, whereas ReadMime keeps a message dated past 9999 as undated.
    for (std::uint64_t bad : {std::uint64_t{0x8000000000000000}, FileTime(253'402'300'800)}) {
        NoteFile note = NoteFile::Note();
        note.Root.Set(0x00390040, bad);
        try {
            Read(note.Write());
            ADD_FAILURE() << bad;
        } catch (const FormatException& e) {
            EXPECT_EQ(e.Message(), "Invalid MSG");
        }
    }
}

TEST(OutlookMessage, CancellationPassesUnchanged) {
    std::stop_source stop;
    // The note itself is a good one. The expected type shows that a stop is not turned into
    // "Invalid MSG" like other failures on the way.
    stop.request_stop();
    EXPECT_THROW(OutlookMessage::Read(NoteFile::Note().Write(), stop.get_token()), OperationCanceledException);
}

TEST(OutlookMessage, PropertyIsTheFirstEntryOfItsTag) {
    testing::NoteStorage s;
    // After a header of 32 bytes the three entries begin at 32, 48 and 64.
    s.Set(0x3FFD0003, 1251).Set(0x3FFD0003, 932).Set(0x00390040, 0x0102030405060708);
    const Bytes entries = s.PropertyStream(32, 0);
    EXPECT_EQ(OutlookMessage::Property(entries, 32, 0x3FFD0003), 1251u);
    EXPECT_EQ(OutlookMessage::Property(entries, 32, 0x00390040), 0x0102030405060708u);
    // For a missing tag Property gives 0, which a stored value could also be; Find is what shows
    // the absence.
    EXPECT_EQ(OutlookMessage::Property(entries, 32, 0x0E060040), 0u);
    EXPECT_FALSE(OutlookMessage::Find(entries, 32, 0x0E060040));
    // Starting at 48 skips the first entry, so the second one with this tag becomes the first
    // match.
    EXPECT_EQ(OutlookMessage::Property(entries, 48, 0x3FFD0003), 932u);
}

TEST(OutlookMessage, LocalesGiveTheirAnsiCodePage) {
    const std::pair<std::uint32_t, std::optional<std::uint32_t>> locales[] = {
        {0x0419, 1251}, {0x0422, 1251}, {0x0402, 1251}, {0x0C1A, 1251}, {0x041A, 1250}, {0x0411, 932},
        {0x0804, 936},  {0x0404, 950},  {0x0C04, 950},  {0x0412, 949},  {0x0408, 1253}, {0x041F, 1254},
        {0x040D, 1255}, {0x0401, 1256}, {0x0425, 1257}, {0x042A, 1258}, {0x041E, 874},  {0x0415, 1250},
        {0x0409, std::nullopt}, {0x040C, std::nullopt}, {0, std::nullopt},
    };
    // The whole locale counts, not just its low byte: 0x0C1A gives 1251 but 0x041A gives 1250, and
    // 0x0804 gives 936 but 0x0404 gives 950. An empty result leaves the choice to the fallback, as
    // for 0x040C in the subject test above.
    for (const auto& [locale, page] : locales) EXPECT_EQ(OutlookMessage::LocaleCodePage(locale), page) << locale;
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

// A missing file gives empty bytes, not an error.
Bytes Fixture(const std::string& name) {
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    std::ifstream in(std::string(source != nullptr ? source : ".") + "/core/archive/tests/realmsg/" + name,
                     std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Notes written by Outlook, published as other programs' test data (realmsg/README.md): the fields
// as an independent reading of the same properties gives them.
TEST(OutlookMessage, ReadsNotesOfOtherPrograms) {
    struct Case {
        const char* file;
        MailFields fields;
    } cases[] = {
        // The plain body is blank and the note has only an RTF body: no body text.
        {"freiraum-msgreader-test.msg",
         {"christoph@freiraum.xyz", "christoph@freiraum.xyz", "asdf", "", 1'521'821'189}},
        // An unsent draft: no sender at all, only the delivery time; its Cc recipients are stored before
        // its To recipients and keep that order.
        {"msgparser-top-level-email.msg",
         {"", "ccsomeoneelse1@gmail.com, ccsomeoneelse2@gmail.com, someone1@gmail.com, someone2@gmail.com",
          "Top level email", "Top level email text\r\n", 1'585'225'531}},
    };
    for (const Case& c : cases) {
        const Bytes file = Fixture(c.file);
        // Without this check a missing sample would look like an unreadable note.
        ASSERT_FALSE(file.empty()) << c.file;
        EXPECT_EQ(Read(file), c.fields) << c.file;
    }
}

// The real samples, each read as the other program published it.
const char* const realNotes[] = {"freiraum-msgreader-test.msg", "msgparser-top-level-email.msg"};

// Reads four bytes, lowest first, as the compound-file format stores its numbers. The index is not
// checked here or in SetWord, so `at` + 3 must lie inside the file.
std::uint32_t Word(const Bytes& file, std::size_t at) {
    return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24);
}

void SetWord(Bytes& file, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Copies of a real note whose compound-file layout another program or a crafted file could give:
// chains and trees that loop, sizes and sector numbers beyond the file, a header that lies.
std::vector<std::pair<std::string, Bytes>> BrokenLayouts(const Bytes& file) {
    std::vector<std::pair<std::string, Bytes>> copies;
    // Each change works on its own copy of the intact file, so the damages never add up.
    const auto copy = [&](std::string what, auto&& change) {
        Bytes broken = file;
        change(broken);
        copies.emplace_back(std::move(what), std::move(broken));
    };
    // The header stores the sector size as a power of two: a shift of 9 gives 512 bytes.
    const std::size_t sector = std::size_t{1} << (file[0x1E] | file[0x1F] << 8);
    const std::uint32_t directory = Word(file, 0x30), fat = Word(file, 0x4C);
    // Sector n begins at (n + 1) × `sector`, because the header occupies the room of one sector
    // ahead of sector 0.
    const std::size_t fatAt = (fat + 1) * sector, directoryAt = (directory + 1) * sector;
    // The FAT holds, for each sector, the 4-byte number of the one that follows it, so the
    // directory is made its own successor. The offset is right while the directory's number falls
    // within the first FAT sector, which covers sectors 0 to 127 when they have 512 bytes.
    copy("directory chain looping on itself", [&](Bytes& b) { SetWord(b, fatAt + 4 * directory, directory); });
    copy("directory chain into the header", [&](Bytes& b) { SetWord(b, fatAt + 4 * directory, 0xFFFFFFFB); });
    copy("first FAT sector beyond the file", [&](Bytes& b) { SetWord(b, 0x4C, 0x00FFFFFF); });
    copy("FAT sector count beyond the file", [&](Bytes& b) { SetWord(b, 0x2C, 0x00FFFFFF); });
    copy("directory beyond the file", [&](Bytes& b) { SetWord(b, 0x30, 0x00FFFFFF); });
    copy("sector shift of 30", [&](Bytes& b) { b[0x1E] = 30; });
    copy("sector shift of 0", [&](Bytes& b) { b[0x1E] = 0; });
    copy("mini sector shift of 30", [&](Bytes& b) { b[0x20] = 30; });
    copy("mini stream cutoff of 0", [&](Bytes& b) { SetWord(b, 0x38, 0); });
    copy("mini stream cutoff of 4 GiB", [&](Bytes& b) { SetWord(b, 0x38, 0xFFFFFFFF); });
    copy("mini FAT beyond the file", [&](Bytes& b) { SetWord(b, 0x3C, 0x00FFFFFF); });
    // 0x4C is the child field of an entry, and the root is entry 0.
    copy("root as its own child", [&](Bytes& b) { SetWord(b, directoryAt + 0x4C, 0); });
    // Entries take 128 bytes, so a 512-byte sector holds the root and entries 1 to 3. Only the
    // first directory sector is altered.
    for (std::size_t entry = 1; entry < sector / 128; ++entry) {
        const std::size_t at = directoryAt + 128 * entry;
        const std::string name = "entry " + std::to_string(entry);
        copy(name + " as its own sibling", [&](Bytes& b) { SetWord(b, at + 0x48, static_cast<std::uint32_t>(entry)); });
        copy(name + " as its own child", [&](Bytes& b) { SetWord(b, at + 0x4C, static_cast<std::uint32_t>(entry)); });
        copy(name + " of 4 GiB", [&](Bytes& b) { SetWord(b, at + 0x78, 0xFFFFFFF0); });
        copy(name + " starting beyond the file", [&](Bytes& b) { SetWord(b, at + 0x74, 0x00FFFFFF); });
    }
    return copies;
}

// Every damaged copy of a real note fails with a format error within a second, or reads as the whole
// note does: no copy lists the note with a field lost to the damage.
TEST(OutlookMessage, DamagedNotesFailQuickly) {
    for (const char* name : realNotes) {
        const Bytes file = Fixture(name);
        // The header bytes altered below go up to 508 and the cuts advance by 4,093, so a smaller
        // sample would give bad indexes or hardly a cut.
        ASSERT_GT(file.size(), 4096u) << name;
        const MailFields whole = Read(file);
        std::vector<std::pair<std::string, Bytes>> damaged;
        // The step is 3 short of 4,096, so the cuts drift against the sector borders: with
        // 512-byte sectors, 4,093 ends 509 bytes into one and 8,186 ends 506 bytes into one. The
        // first copy is empty.
        for (std::size_t size = 0; size < file.size(); size += 4093)
            damaged.emplace_back("first " + std::to_string(size) + " bytes",
                                 Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
        for (std::size_t at = 48; at < 512; at += 4) {
            Bytes copy = file;
            // XOR with FF inverts all eight bits, so the byte is certain to change.
            copy[at] ^= 0xFF;
            damaged.emplace_back("byte " + std::to_string(at) + " flipped", std::move(copy));
        }
        for (auto& layout : BrokenLayouts(file)) damaged.push_back(std::move(layout));
        for (const auto& [what, copy] : damaged) {
            const auto start = std::chrono::steady_clock::now();
            try {
                // Damage to a part the reader does not need may leave the result equal to `whole`.
                // Only a FormatException is accepted instead; another type escapes and fails the
                // test.
                EXPECT_EQ(Read(copy), whole) << name << ": " << what;
            } catch (const FormatException&) {
            }
            // Placed after the try block, so a read and a refusal are both timed.
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0)
                << name << ": " << what;
        }
    }
}

// A stream the directory lists but whose blocks cannot be read is a damaged file, not an absent
// property: the note is not listed with an empty body or subject.
TEST(OutlookMessage, AStreamThatCannotBeOpenedIsAnInvalidMsg) {
    const Bytes file = Fixture("msgparser-top-level-email.msg");
    ASSERT_FALSE(file.empty());
    // The body, the subject, and a display name, which NoteFile above keeps in a recipient's own
    // storage.
    for (const char* stream : {"__substg1.0_1000001F", "__substg1.0_0037001F", "__substg1.0_3001001F"}) {
        Bytes name;
        // Two bytes per character, the low one first: "_" becomes 5F 00.
        for (const char* c = stream; *c != 0; ++c) name.insert(name.end(), {static_cast<std::uint8_t>(*c), 0});
        // Every entry of that name (an attached note has its own): its start block beyond the file.
        Bytes copy = file;
        // The name opens its directory entry, so the start sector lies 0x74 after the match.
        // SetWord changes bytes in place and never resizes the vector, so `at` stays valid, and
        // the increment moves the search past the match.
        for (auto at = copy.begin(); (at = std::search(at, copy.end(), name.begin(), name.end())) != copy.end(); ++at)
            SetWord(copy, static_cast<std::size_t>(at - copy.begin()) + 0x74, 0x00FFFFFF);
        // Had the name not occurred, the copy would be untouched and would simply be read; this
        // stops the test with the real reason.
        ASSERT_NE(copy, file) << stream;
        try {
            Read(copy);
            ADD_FAILURE() << stream << ": read";
        } catch (const FormatException& e) {
            // The message and the cause are those of a compound-file failure, not of a layout
            // rule.
            EXPECT_EQ(e.Message(), "Invalid MSG") << stream;
            EXPECT_TRUE(e.inner()) << stream;
        }
    }
}

}  // namespace
}  // namespace tarnwick
