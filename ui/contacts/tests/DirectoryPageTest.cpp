// The Workspace directory page on the real window offscreen, against the fake Google's People API
// directory search (the fake counts the requests): short queries ask nothing, typing is debounced on the
// page's clock (moved by hand), pages are appended on demand and a repeated page token ends the list,
// a person without address cannot be written to, "Écrire" opens the composer from the account, the
// server's texts never show as markup, a token
// without the directory scope and the 20 s limit give their fixed status lines, and a page left while
// its search runs shows nothing of it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "accounts/GoogleMail.h"
#include "composer/InboxComposer.h"
#include "composer/LetterDraft.h"
#include "contacts/WorkspaceDirectory.h"
#include "contacts/tests/ContactPane.h"
#include "layout/Theme.h"
#include "shell/ContactsView.h"
#include "shell/PageRouter.h"
#include "shell/Inbox.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"
#include "support/RoutedGoogleFake.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::GoogleFake;

// 40 people named Martin (the last without an address), and one other.
json Directory(json extra = json::object()) {
    json people = json::array();
    for (int i = 0; i < 40; ++i) {
        json person = {{"name", "Martin " + std::string(1, static_cast<char>('A' + i / 26)) +
                                    std::string(1, static_cast<char>('a' + i % 26))},
                       {"title", "Ingénieure"}, {"department", "Réseaux"}, {"phone", "+41 21 000 00 " + std::to_string(i)}};
        if (i < 39) person["email"] = "martin" + std::to_string(i) + "@corp.test";
        people.push_back(person);
    }
    people.push_back({{"name", "Zoé Autre"}, {"email", "zoe@corp.test"}});
    people.push_back({{"name", "<b>Léon</b> Gras"}, {"email", "gras@corp.test"}});
    json directory = {{"people", people}};
    directory.update(extra);
    return directory;
}

class DirectoryPage : public testing::RoutedGoogleSuite {
protected:
    void Open(const std::string& grantedScope, json directory = Directory()) {
        const std::string claimed = std::string(GoogleMail::kScopeContacts) + " " + std::string(GoogleMail::kScopeDirectory);
        fake_->Configure({{"refresh_tokens", {{"1//d", {{"scope", grantedScope}}}}}, {"directory", directory}});
        {
            AccountCache store(live.Profile());
            const Profile profile = GoogleMail::ProfileFor("ada@gmail.com");
            store.Save(profile, nullptr);
            // The session says it holds the directory scope; the tokens the fake hands out decide.
            const AccountSecret secret(std::make_shared<GoogleSession>(GoogleFake::kClientId, "1//d", std::nullopt, claimed),
                                       nullptr, "", "");
            store.Save(profile, &secret);
            store.SetPreference("me_removed", 1);
        }
        ConnectionPool::ClearAll();
        inbox = testing::OpenContacts(live);
        ASSERT_TRUE(inbox);
        inbox->Directory().clock = clock;
        auto* row = testing::ShownChild<QAbstractButton>(*inbox, "ContactDirectory0", 5'000);
        ASSERT_TRUE(row);
        row->click();
        ASSERT_TRUE(testing::ShownChild<QLineEdit>(*inbox, "WorkspaceQuery", 5'000));
        fake_->Http().ClearRequests();
    }
    ~DirectoryPage() override { live.Close(); }

    // The directory searches sent, by their query parameter.
    static std::vector<std::string> Searches() {
        std::vector<std::string> queries;
        for (const auto& request : ApiRequests()) {
            const auto at = request.Target.find("searchDirectoryPeople");
            if (at == std::string::npos) continue;
            const auto query = request.Target.find("&query=");
            const auto end = request.Target.find('&', query + 1);
            queries.push_back(request.Target.substr(query + 7, end == std::string::npos ? std::string::npos : end - query - 7));
        }
        return queries;
    }
    void Type(const QString& text) const { testing::ShownChild<QLineEdit>(*inbox, "WorkspaceQuery", 3'000)->setText(text); }
    QString Status() const {
        auto* status = testing::ShownChild<QLabel>(*inbox, "DirectoryStatus", 3'000);
        return status ? status->text() : QString();
    }
    bool StatusSoon(const QString& text) const { return WaitUntil([&] { return Status() == text; }, 30'000); }
    int Rows() const {
        // Rows added to a shown page show with the next events.
        QCoreApplication::processEvents();
        int shown = 0;
        for (QWidget* row : inbox->findChildren<QWidget*>("DirectoryPerson")) shown += row->isVisibleTo(inbox) ? 1 : 0;
        return shown;
    }
    bool Absent(const QString& name) const { return testing::Absent(*inbox, name); }
    // Pictures for review where TARNWICK_CONTACT_SHOTS names a folder: a drawing starts the page anew, so
    // each searches again before it is taken.
    void Shots(const QString& query, const QString& status) {
        const char* folder = std::getenv("TARNWICK_CONTACT_SHOTS");
        if (!folder) return;
        for (const int width : {1360, 700})
            for (const auto variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
                inbox->resize(width, 900);
                inbox->SetVariant(variant);
                inbox->Draw();
                Type(query);
                clock->Advance(350ms);
                ASSERT_TRUE(StatusSoon(status));
                QTest::qWait(200);
                inbox->grab().save(QString("%1/directory-%2-%3.png")
                                       .arg(folder)
                                       .arg(width)
                                       .arg(variant == ThemeVariant::Dark ? "dark" : "light"));
            }
        inbox->SetVariant(ThemeVariant::Light);
        inbox->resize(1360, 900);
        inbox->Draw();
    }

    testing::LiveWindow live;
    Inbox* inbox = nullptr;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
};

TEST_F(DirectoryPage, ShortQueriesAskNothingAndTypingIsDebounced) {
    Open(std::string(GoogleMail::kScopeDirectory));
    for (const QString& text : {QString("M"), QString("  M")}) {
        Type(text);
        clock->Advance(1s);
        EXPECT_EQ(Status(), "Saisissez au moins deux caractères.") << text.toStdString();
        EXPECT_EQ(clock->Pending(), 0) << text.toStdString();
    }
    Type("Ma");
    EXPECT_EQ(Status(), "Recherche…");
    clock->Advance(200ms);
    Type("Mar");
    clock->Advance(200ms);
    QTest::qWait(300);
    EXPECT_TRUE(Searches().empty());
    clock->Advance(150ms);
    ASSERT_TRUE(StatusSoon("30 résultat(s)"));
    EXPECT_EQ(Searches(), std::vector<std::string>{"Mar"});
    // The first match shows at once; one character again clears both.
    EXPECT_TRUE(testing::ShownChild<QWidget>(*inbox, "DirectoryPersonDetails", 3'000));
    Shots("Mar", "30 résultat(s)");
    // The server's texts are shown as they are, never as markup.
    Type("gras");
    clock->Advance(350ms);
    ASSERT_TRUE(StatusSoon("1 résultat(s)"));
    const auto labels = inbox->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == "<b>Léon</b> Gras" && l->textFormat() == Qt::PlainText && l->isVisibleTo(l->window());
    }));
    EXPECT_TRUE(std::none_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text().contains("Léon") && l->textFormat() != Qt::PlainText;
    }));
    const std::size_t asked = Searches().size();
    Type("M");
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(Absent("DirectoryPersonDetails"));
    EXPECT_EQ(Searches().size(), asked);
}

TEST_F(DirectoryPage, PagesAppendOnDemandAndThePersonWithoutAddressCannotBeWritten) {
    Open(std::string(GoogleMail::kScopeDirectory));
    Type("martin");
    clock->Advance(350ms);
    ASSERT_TRUE(StatusSoon("30 résultat(s)"));
    EXPECT_EQ(Rows(), 30);
    auto* more = testing::ShownChild<QAbstractButton>(*inbox, "DirectoryMore", 3'000);
    ASSERT_TRUE(more);
    more->click();
    // The next page is asked at once, without the typing pause.
    ASSERT_TRUE(StatusSoon("40 résultat(s)"));
    EXPECT_EQ(Rows(), 40);
    EXPECT_TRUE(Absent("DirectoryMore"));
    EXPECT_EQ(Searches().size(), 2u);

    // The last Martin has no address: no "Écrire".
    const auto rows = inbox->findChildren<QAbstractButton*>("DirectoryPerson");
    const auto last = std::find_if(rows.begin(), rows.end(), [](QAbstractButton* b) { return b->accessibleName() == "Martin Bm"; });
    ASSERT_NE(last, rows.end());
    (*last)->click();
    EXPECT_TRUE(Absent("DirectoryWrite"));
    const auto first = std::find_if(rows.begin(), rows.end(), [](QAbstractButton* b) { return b->accessibleName() == "Martin Aa"; });
    ASSERT_NE(first, rows.end());
    (*first)->click();
    auto* write = testing::ShownChild<QAbstractButton>(*inbox, "DirectoryWrite", 3'000);
    ASSERT_TRUE(write);
    write->click();
    ASSERT_TRUE(WaitUntil([&] { return inbox->Page() == kCompose && inbox->Composer().CurrentDraft(); }, 10'000));
    EXPECT_EQ(inbox->Composer().CurrentDraft()->To, "martin0@corp.test");
    EXPECT_EQ(inbox->Composer().CurrentDraft()->Account, 0);
}

TEST_F(DirectoryPage, ARepeatedPageTokenEndsTheList) {
    Open(std::string(GoogleMail::kScopeDirectory), Directory({{"repeat_token", true}}));
    Type("martin");
    clock->Advance(350ms);
    ASSERT_TRUE(StatusSoon("30 résultat(s)"));
    testing::ShownChild<QAbstractButton>(*inbox, "DirectoryMore", 3'000)->click();
    ASSERT_TRUE(StatusSoon("40 résultat(s)"));
    EXPECT_TRUE(Absent("DirectoryMore"));
}

TEST_F(DirectoryPage, ASessionWithoutTheDirectoryScopeIsToldToReconnect) {
    // The fake's tokens lack the directory scope: Google answers 403.
    Open(std::string(GoogleMail::kScopeContacts));
    Type("martin");
    clock->Advance(350ms);
    ASSERT_TRUE(StatusSoon("Vérifiez les autorisations Workspace et reconnectez Google."));
    EXPECT_EQ(Rows(), 0);
}

TEST_F(DirectoryPage, ASearchPastItsTimeLimitSaysTheDirectoryIsUnavailable) {
    Open(std::string(GoogleMail::kScopeDirectory), Directory({{"delay", 3}}));
    Type("zoé");
    clock->Advance(350ms);
    ASSERT_TRUE(WaitUntil([] { return !Searches().empty(); }, 10'000));
    clock->Advance(20s);
    ASSERT_TRUE(StatusSoon("Annuaire indisponible. Réessayez dans un instant."));
    EXPECT_EQ(Rows(), 0);
}

TEST_F(DirectoryPage, APageLeftDuringItsSearchShowsNothingLater) {
    Open(std::string(GoogleMail::kScopeDirectory), Directory({{"delay", 1}}));
    Type("martin");
    clock->Advance(350ms);
    ASSERT_TRUE(WaitUntil([] { return !Searches().empty(); }, 10'000));
    inbox->Contacts().ChooseScope(-2, ContactFilter::All);
    ASSERT_TRUE(testing::ShownChild<QWidget>(*inbox, "ContactList", 3'000));
    live.ClearNotices();
    QTest::qWait(2'000);
    EXPECT_TRUE(Absent("DirectoryPerson"));
    EXPECT_TRUE(Absent("DirectoryStatus"));
    EXPECT_TRUE(live.Captions().empty());
}

}  // namespace
}  // namespace tarnwick
