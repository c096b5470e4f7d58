// The offline cache pass against a Dovecot of its own, with the store in memory: what it downloads,
// how (whole messages or part by part), in which order, and what it leaves alone. The server's record
// of the client's commands shows what was asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "mail/ImapFetch.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/MessageParts.h"
#include "mail/tests/MailPeers.h"
#include "mail/tests/MaildirCorpus.h"
#include "mail/tests/MemoryStore.h"
#include "mail/tests/ProfileStoreFixture.h"
#include "store/FilePart.h"
#include "support/ScriptedServer.h"
#include "store/MessageKey.h"

namespace tarnwick {

// Failures show the record, not its bytes.
void PrintTo(const MailCacheProgress& progress, std::ostream* out) { *out << progress.ToString(); }

namespace {

using testing::MailPeers;
using testing::MemoryStore;
using Lines = std::vector<std::string>;
using Reports = std::vector<MailCacheProgress>;

const std::vector<testing::DovecotPeer::User> kUsers = {
    {"cache@example.test", "secret"}, {"wanted@example.test", "secret"}, {"stale@example.test", "secret"},
    {"parts@example.test", "secret"}, {"profile@example.test", "secret"}};

testing::DovecotPeer& Server() {
    static testing::DovecotPeer peer(MailPeers::Get().Certificate, kUsers);
    return peer;
}

Profile Account(const std::string& user) { return testing::UserProfile(Server(), user); }

AccountSecret Password() { return AccountSecret(nullptr, nullptr, "secret", "secret"); }

std::string Message(const std::string& subject, const std::string& mime) {
    return "From: <sender@example.test>\r\nTo: <alice@example.test>\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + subject + "@example.test>\r\nMIME-Version: 1.0\r\n" + mime;
}

// A store holding what a synchronisation of the user's account brought, without documents.
MemoryStore Synced(const std::string& user) {
    MemoryStore store(Account(user));
    MailTransport(Account(user), Password()).SyncFolders(store, 0, {}, {});
    return store;
}

std::string KeyOf(const MemoryStore& store, const std::string& subject) {
    for (const auto& [key, row] : store.Rows)
        if (row.Mail.Subject == subject) return key;
    ADD_FAILURE() << "no message " << subject;
    return {};
}

std::string Uid(const std::string& key) { return key.substr(key.find(':') + 1, key.find(':', key.find(':') + 1) - key.find(':') - 1); }

bool Has(const Lines& lines, std::initializer_list<std::string_view> parts) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return std::all_of(parts.begin(), parts.end(), [&](std::string_view p) { return line.find(p) != std::string::npos; });
    });
}

TEST(Prefetch, ACompleteCacheReportsOnceAndNeverConnects) {
    testing::ScriptedServer server({.Greeting = "* OK ready\r\n",
                                    .Tagged = true,
                                    .Unknown = "{tag} BAD no\r\n",
                                    .Tls = MailPeers::Get().Certificate});
    const Profile profile = testing::PeerProfile(server.Port(), false);
    MemoryStore store(profile);
    CachedMail mail;
    mail.Info.Key = "7:1";
    store.Put(0, mail, FolderSlot::Inbox);
    mail.Info.Key = "pop:abc";  // not a server message: never counted
    store.Put(0, mail, FolderSlot::Inbox);
    store.Documents["7:1"] = MailDocument{};
    Reports reports;
    auto report = [&](const MailCacheProgress& p) { reports.push_back(p); };

    MailTransport(profile, Password()).Prefetch(store, 0, {}, {}, report);
    EXPECT_EQ(reports, (Reports{{1, 1, false, false}}));
    EXPECT_TRUE(server.Lines().empty());

    // Not the store's account, or a POP3 account: not even a report.
    reports.clear();
    Profile other = profile;
    other.Address = "bob@example.test";
    MailTransport(other, Password()).Prefetch(store, 0, {}, {}, report);
    Profile pop = testing::PeerProfile(server.Port(), false, true);
    MemoryStore popStore(pop);
    MailTransport(pop, Password()).Prefetch(popStore, 0, {}, {}, report);
    EXPECT_TRUE(reports.empty());
}

TEST(Prefetch, StoresSmallMessagesWholeAndTheOthersPartByPart) {
    const std::string user = "cache@example.test";
    // 0 has an attachment, 1 to 3 are small text mails; Work: 0 with an attachment, 1 small but alone.
    testing::SeedMaildir(Server(), user, "INBOX", 4, "in");
    testing::SeedMaildir(Server(), user, "Work", 2, "work");
    std::string big = "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    for (int i = 0; i < 6000; ++i) big += "Ligne " + std::to_string(i) + " d'un long message, assez longue pour peser.\r\n";
    Server().Deliver(user, "INBOX", Message("big", big));
    MemoryStore store = Synced(user);
    ASSERT_EQ(store.Rows.size(), 7u);
    MailTransport transport(Account(user), Password());
    Reports reports;
    std::vector<std::chrono::steady_clock::time_point> times;
    auto report = [&](const MailCacheProgress& p) {
        reports.push_back(p);
        times.push_back(std::chrono::steady_clock::now());
    };

    // A failed pass still reports where it stopped, then fails; a cancelled one reports nothing more.
    EXPECT_THROW(MailTransport(Account(user), AccountSecret(nullptr, nullptr, "wrong", "wrong"))
                     .Prefetch(store, 0, {}, {}, report),
                 MailAuthenticationException);
    EXPECT_EQ(reports, (Reports{{0, 7, false, false}, {0, 7, true, false}}));
    reports.clear();
    std::stop_source cancel;
    cancel.request_stop();
    EXPECT_THROW(transport.Prefetch(store, 0, {}, cancel.get_token(), report), OperationCanceledException);
    EXPECT_EQ(reports, (Reports{{0, 7, false, false}}));

    // Too little free space: the pass stops before the first batch and says why.
    reports.clear();
    store.FreeSpace = OfflineCache::CacheFreeSpace - 1;
    transport.Prefetch(store, 0, {}, {}, report);
    EXPECT_EQ(reports, (Reports{{0, 7, false, false}, {0, 7, true, true}}));
    EXPECT_TRUE(store.Documents.empty());
    EXPECT_TRUE(transport.FetchMissing(store, 0, {}, {}, {0, 7, false, false}));

    store.FreeSpace = OfflineCache::CacheFreeSpace;
    reports.clear();
    times.clear();
    Server().RecordClientLines(user);
    transport.Prefetch(store, 0, {}, {}, report);
    ASSERT_GE(reports.size(), 2u);
    // Only the closing report may follow another within 400 ms.
    for (std::size_t i = 1; i + 1 < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], OfflineCache::CacheReportInterval);
    EXPECT_EQ(reports.front(), (MailCacheProgress{0, 7, false, false}));
    EXPECT_EQ(reports.back(), (MailCacheProgress{7, 7, false, false}));
    for (const MailCacheProgress& p : reports) EXPECT_LE(p.Stored, p.Total);
    ASSERT_EQ(store.Documents.size(), 7u);
    for (const auto& batch : store.StoredBatches) EXPECT_LE(batch.size(), 6u);

    const Lines lines = Server().ClientLines(user);
    // The three small INBOX messages in one request; the attachment's text part alone.
    EXPECT_TRUE(Has(lines, {"UID FETCH", "BODY.PEEK[]"}));
    EXPECT_TRUE(Has(lines, {"UID FETCH " + Uid(KeyOf(store, "in message 0")) + " ", "BODY.PEEK[1]"}));
    EXPECT_FALSE(Has(lines, {"BODY.PEEK[2]"})) << "an attachment was downloaded";
    // The lone small message of Work and the big one are read part by part too.
    EXPECT_TRUE(Has(lines, {"UID FETCH " + Uid(KeyOf(store, "work message 1")) + " ", "BODY.PEEK[1]"}));
    EXPECT_TRUE(Has(lines, {"UID FETCH " + Uid(KeyOf(store, "big")) + " ", "BODY.PEEK[1]"}));

    EXPECT_NE(store.Documents[KeyOf(store, "in message 0")].Text.find("Hello 0"), std::string::npos);
    EXPECT_NE(store.Documents[KeyOf(store, "in message 2")].Text.find("Hello 2"), std::string::npos);
    EXPECT_GT(store.Documents[KeyOf(store, "big")].Text.size(), 200'000u);
    EXPECT_NE(store.Rows[KeyOf(store, "work message 1")].Mail.Info.Body.value_or("").find("Hello 1"), std::string::npos);

    // Complete now: one report, no second pass.
    reports.clear();
    transport.Prefetch(store, 0, {}, {}, report);
    EXPECT_EQ(reports, (Reports{{7, 7, false, false}}));
}

TEST(Prefetch, WantedMessagesComeFirstEvenFromAnotherFolder) {
    const std::string user = "wanted@example.test";
    testing::SeedMaildir(Server(), user, "INBOX", 8, "in");
    testing::SeedMaildir(Server(), user, "Work", 3, "work");
    MemoryStore store = Synced(user);
    std::vector<std::int64_t> work;
    std::set<std::string> workKeys;
    for (const auto& [id, key] : store.MissingDocuments(0))
        if (MessageKey::PathOf(key) == "Work") {
            work.push_back(id);
            workKeys.insert(key);
        }
    ASSERT_EQ(work.size(), 3u);
    int asked = 0;
    MailTransport(Account(user), Password()).Prefetch(store, 0, [&] {
        ++asked;
        return work;
    }, {});
    EXPECT_EQ(store.Documents.size(), 11u);
    ASSERT_FALSE(store.StoredBatches.empty());
    std::set<std::string> first;
    for (const auto& batch : store.StoredBatches) {
        first.insert(batch.begin(), batch.end());
        if (first.size() >= 3) break;
    }
    EXPECT_EQ(first, workKeys) << "the queue's head (INBOX) went first";
    EXPECT_GE(asked, 2) << "asked before every batch";
}

TEST(Prefetch, StaleKeysAndUnopenableFoldersAreDroppedWithoutRequests) {
    const std::string user = "stale@example.test";
    testing::SeedMaildir(Server(), user, "INBOX", 1, "in");
    testing::SeedMaildir(Server(), user, "Work", 1, "work");
    MemoryStore store = Synced(user);
    // The INBOX message under a key of an older UIDVALIDITY, three messages of a folder the server no
    // longer has.
    const std::string key = KeyOf(store, "in message 0");
    const std::uint32_t validity = static_cast<std::uint32_t>(std::stoul(key.substr(0, key.find(':'))));
    auto row = store.Rows.extract(key);
    row.key() = std::to_string(validity - 1) + ":" + Uid(key);
    row.mapped().Mail.Info.Key = row.key();
    store.Rows.insert(std::move(row));
    const MailFolder gone{0, "Gone", FolderSlot{300}, 0, 0, u'/', {}};
    for (std::uint32_t uid = 1; uid <= 3; ++uid) {
        CachedMail mail;
        mail.Info.Key = MessageKey{validity, uid, gone.Path}.Text();
        store.Put(0, mail, gone.View);
    }
    Server().RecordClientLines(user);
    Reports reports;
    MailTransport(Account(user), Password()).Prefetch(store, 0, {}, {}, [&](const MailCacheProgress& p) {
        reports.push_back(p);
    });

    EXPECT_EQ(store.Documents.size(), 1u);
    EXPECT_TRUE(store.Documents.contains(KeyOf(store, "work message 0")));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (MailCacheProgress{1, 5, true, false}));
    const Lines lines = Server().ClientLines(user);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("EXAMINE Gone") != std::string::npos; }),
              1);
    // Nothing was fetched in the INBOX: its only key belongs to another UIDVALIDITY.
    auto inbox = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("EXAMINE INBOX") != std::string::npos; });
    ASSERT_NE(inbox, lines.end());
    auto next = std::find_if(inbox + 1, lines.end(), [](const std::string& l) { return l.find("EXAMINE") != std::string::npos; });
    EXPECT_TRUE(std::none_of(inbox, next, [](const std::string& l) { return l.find("FETCH") != std::string::npos; }));
}

// The same pass into the encrypted profile store: documents, their images and the rows' text.
TEST(Prefetch, FillsTheProfileStore) {
    const std::string user = "profile@example.test";
    testing::SeedMaildir(Server(), user, "INBOX", 3, "in");
    Server().Deliver(user, "INBOX",
                     Message("logo", "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\n"
                                     "Content-Type: text/html\r\n\r\n<p>Bonjour <img src=\"cid:logo@x\"></p>\r\n--r\r\n"
                                     "Content-Type: image/png\r\nContent-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                     "iVBORw0KGgo=\r\n--r--\r\n"));
    testing::ProfileStore profile(Account(user));
    AccountCacheSync& store = *profile.sync;
    if (store.CacheDrive()->AvailableFreeSpace() < OfflineCache::CacheFreeSpace)
        GTEST_SKIP() << "the temporary folder's volume has less free space than the cache leaves";
    MailTransport transport(Account(user), Password());
    transport.SyncFolders(store, 0, store.Keys(0), {});
    EXPECT_EQ(store.DocumentProgress(0), (std::pair<std::int64_t, std::int64_t>{0, 4}));
    Reports reports;
    transport.Prefetch(store, 0, {}, {}, [&](const MailCacheProgress& p) { reports.push_back(p); });
    EXPECT_EQ(reports.back(), (MailCacheProgress{4, 4, false, false}));
    EXPECT_TRUE(store.MissingDocuments(0).empty());
    EXPECT_EQ(profile.Count("SELECT count(*) FROM mail_documents d JOIN messages m ON m.id=d.message_id "
                            "WHERE m.subject='logo' AND d.html LIKE '%Bonjour%' AND d.images LIKE '%cid:logo@x%'"), 1);
    EXPECT_EQ(profile.Count("SELECT count(*) FROM messages WHERE subject='in message 2' AND body LIKE 'Hello 2%'"), 1);
}

// Parts of the messages read part by part.
std::string Padded(std::size_t bytes, const std::string& start = "") {
    std::string text = start;
    while (text.size() + 100 <= bytes) text += std::string(98, 'x') + "\r\n";
    text += std::string(bytes - text.size(), 'y');
    return text;
}

std::string Image(const std::string& headers, std::size_t encodedBytes) {
    std::string part = "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n" + headers + "\r\n";
    for (std::size_t n = 0; n < encodedBytes; n += 78) part += std::string(76, 'A') + "\r\n";
    return part;
}

std::string Related(const std::string& html, const std::vector<std::string>& images) {
    std::string mime = "Content-Type: multipart/related; boundary=r\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                       html + "\r\n";
    for (const std::string& image : images) mime += "--r\r\n" + image;
    return mime + "--r--\r\n";
}

TEST(Prefetch, ReadPartsChoosesTheBodyAndFetchesOnlyReferencedImages) {
    const std::string user = "parts@example.test";
    std::vector<std::string> many;
    std::string manyHtml = "<p>";
    for (int i = 1; i <= 65; ++i) {
        many.push_back(Image("Content-ID: <i" + std::to_string(i) + "@x>\r\n", 80));
        manyHtml += "<img src=\"cid:i" + std::to_string(i) + "@x\">";
    }
    struct Case {
        std::string subject, mime;
        std::optional<std::string> notice;
        std::string text;                  // part of the document's text
        bool html;
        std::vector<std::string> images;   // keys of the document's images
        std::vector<std::string> fetched, skipped;  // sections
    };
    const std::vector<Case> cases = {
        {"alt-big-html",
         "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\nPlain words\r\n"
         "--a\r\nContent-Type: text/html\r\n\r\n" + Padded(4'000'001, "<p>") + "\r\n--a--\r\n",
         std::nullopt, "Plain words", false, {}, {"1"}, {"2"}},
        {"alt-html-at-limit",
         "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\nPlain words\r\n"
         "--a\r\nContent-Type: text/html\r\n\r\n" + Padded(4'000'000, "<p>Rich words</p>\r\n") + "\r\n--a--\r\n",
         std::nullopt, "Rich words", true, {}, {"2"}, {"1"}},
        {"html-only-big", "Content-Type: text/html\r\n\r\n" + Padded(4'000'001, "<p>"),
         mailtext::BodyTooLarge, "", false, {}, {}, {"1"}},
        {"pdf-only", "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n",
         mailtext::UnsupportedBody, "", false, {}, {}, {"1"}},
        {"latin1", "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                   "R=E9union =E0 10 h\r\n",
         std::nullopt, "Réunion à 10 h", false, {}, {"1"}, {}},
        {"images",
         Related("<p>Logo <img src=\"CID:Logo@Example.test\"> and <img src=\"chart.png\"></p>",
                 {Image("Content-ID: <logo@example.test>\r\n", 200), Image("Content-ID: <unused@example.test>\r\n", 200),
                  Image("Content-Location: chart.png\r\nContent-Disposition: attachment; filename=chart.png\r\n", 200)}),
         std::nullopt, "Logo", true, {"cid:logo@example.test", "chart.png"}, {"1", "2", "4"}, {"3"}},
        {"budget",
         Related("<img src=\"cid:a@x\"><img src=\"cid:b@x\"><img src=\"cid:c@x\">",
                 {Image("Content-ID: <a@x>\r\n", 5'000'000), Image("Content-ID: <b@x>\r\n", 5'000'000),
                  Image("Content-ID: <c@x>\r\n", 5'000'000)}),
         std::nullopt, "", true, {"cid:a@x", "cid:b@x"}, {"2", "3"}, {"4"}},
        {"sixty-five", Related(manyHtml, many), std::nullopt, "", true, {}, {"2", "65"}, {"66"}},
    };
    for (const Case& c : cases) Server().Deliver(user, "INBOX", Message(c.subject, c.mime));
    Server().RecordClientLines(user);

    MailTransport transport(Account(user), Password());
    ImapClient client;
    transport.Login(client, false, {});
    client.Open("INBOX", true, {});
    const std::vector<std::uint32_t> uids = SearchUndeleted(client, {});
    std::map<std::string, ImapSummary> bySubject;
    for (ImapSummary& s : FetchSummaries(client, uids, FetchItem::Envelope | FetchItem::Parts, {}))
        bySubject[s.Envelope->Subject.value_or("")] = std::move(s);
    std::map<std::string, MailDocument> documents;
    for (const Case& c : cases) documents[c.subject] = MessageParts::Read(client, bySubject.at(c.subject), {});
    client.Disconnect({});
    const Lines lines = Server().ClientLines(user);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        const MailDocument& d = documents[c.subject];
        EXPECT_EQ(d.PreviewNotice, c.notice);
        EXPECT_NE(d.Text.find(c.text), std::string::npos) << d.Text.substr(0, 200);
        EXPECT_EQ(d.Html.has_value(), c.html);
        if (c.subject == "sixty-five") {
            EXPECT_EQ(d.Images->size(), 64u);
        } else {
            std::vector<std::string> keys;
            for (const auto& [key, url] : *d.Images) keys.push_back(key);
            EXPECT_EQ(keys, c.images);
        }
        const std::string fetch = "UID FETCH " + std::to_string(bySubject.at(c.subject).Uid) + " ";
        for (const std::string& section : c.fetched) EXPECT_TRUE(Has(lines, {fetch, "BODY.PEEK[" + section + "]"})) << section;
        for (const std::string& section : c.skipped) EXPECT_FALSE(Has(lines, {fetch, "BODY.PEEK[" + section + "]"})) << section;
    }
}

}  // namespace
}  // namespace tarnwick
