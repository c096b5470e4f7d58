// Adding a mailbox on the real window, offscreen, against Dovecot, the SMTP sink and the key store peer:
// the whole way from a fresh profile to the first mail check, the settings the servers refuse (and that
// nothing is stored then), the ways a running check stops, a stored account's new name and colour, and
// the welcome card's forms. With TARNWICK_ONBOARDING_SHOTS set to a folder, the last test writes a
// picture of each page there, light and dark, wide and narrow.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include "base/Files.h"
#include "calendar/InboxServices.h"
#include "layout/Skeleton.h"
#include "mail/tests/MailPeers.h"
#include "onboarding/Landscape.h"
#include "onboarding/InboxCustomize.h"
#include "shell/Builders.h"
#include "shell/Inbox.h"
#include "shell/PageNumbers.h"
#include "shell/tests/TestApp.h"
#include "shell/StartView.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "store/SampleMail.h"
#include "support/KeyringPeer.h"
#include "support/SilentServer.h"
#include "onboarding/tests/FormWindow.h"
#include "check/InboxCheck.h"

// Drives a real main window through its visible controls and compares what the page, the form
// state, the peers and the stored accounts then show. Each test builds its own Window over its own
// folder, optionally seeds an account, then calls Start() before touching a page, because the
// start sequence may open the store and run a mail check. Server checks run on the thread pool, so
// a click is followed by WaitUntil on the form or page. The mail peers are shared between tests,
// so counts are compared with a value taken earlier. Pages are drawn again after many actions, so
// controls are looked up by name when needed instead of being held.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace pages;

constexpr const char* kAlice = "alice@example.test";

using testing::MailPeers;

// Alice's account as stored before the window starts, in a colour outside the palette.
Profile Alice() {
    Profile p = testing::PeerProfile(MailPeers::Get().Dovecot.ImapsPort(), false);
    p.Label = "Alice";
    p.Color = "#0E7490";
    return p;
}

std::string Message(int n) {
    return "From: Camille <camille@example.test>\r\nTo: alice@example.test\r\nSubject: Bienvenue " +
           std::to_string(n) + "\r\nMessage-ID: <welcome-" + std::to_string(n) +
           "@example.test>\r\nDate: Thu, 31 Dec 2026 10:00:00 +0000\r\n\r\nBonjour " + std::to_string(n) + "\r\n";
}

// The account form's window, with the tests' domains kept from any look-up.
struct Window : testing::FormWindow {
    // The folder of the window's own store, one level below the data folder passed to Inbox. Tests
    // open a second AccountCache on it to read what was really written.
    fs::path Profile() const { return data.path() / "mail"; }

    explicit Window(std::vector<std::string> args = {}, QSize size = {1360, 900})
        : FormWindow(std::move(args), size) {
        // The tests' domains are reserved ones: the help of a stored account looks nothing up.
        inbox->AccountFormFeature().discovery = nullptr;
    }
    // Call this before Start(), so the start sequence finds the account, binds the store and runs
    // its first mail check. Called later, the window would already have started with an empty
    // profile.
    void SeedAlice() const {
        AccountCache store(Profile());
        // The same password for receiving and sending. The form of this account therefore opens
        // with a single password field, which the retest of a stored account relies on.
        const AccountSecret secret(nullptr, nullptr, "secret", "secret");
        store.Save(Alice(), &secret);
        ConnectionPool::ClearAll();
    }
    // Shows the window and waits for the start sequence.
    void Start() {
        // The ASSERT macros in this and the other helpers leave only the helper, not the test that
        // called it. The test goes on, so a failed wait here is followed by further failures, and
        // the first one reported is the one to read.
        main->show();
        ASSERT_TRUE(WaitUntil([&] { return inbox->StartFeature().StartFinished(); }));
        // A profile with an account starts with its mail check (once the first page is drawn); the tests
        // begin after it.
        if (inbox->StoreBound() && !inbox->Unlocked().empty()) {
            // Both conditions are needed. Receiving() is also false before the check has begun, so
            // ChecksEnded() proves that one has run. Without this wait the first check could
            // overlap the actions of the test.
            ASSERT_TRUE(WaitUntil([&] { return inbox->CheckFeature().ChecksEnded() >= 1 && !inbox->CheckFeature().Receiving(); }));
        }
        QCoreApplication::processEvents();
    }

    // Changing the index from code emits the combo box's change signals just as a user's choice
    // does. The redraw that follows may replace the controls, so the box is not used after the
    // events are processed.
    void Pick(const QString& name, int index) const {
        auto* box = Named<QComboBox>(name);
        ASSERT_NE(box, nullptr) << name.toStdString();
        box->setCurrentIndex(index);
        QCoreApplication::processEvents();  // the picker's redraw
    }
    QString Field(const QString& name) const {
        auto* edit = Named<QLineEdit>(name);
        return edit ? edit->text() : QString("<none>");
    }
    // Waits for the page instead of reading it once, and returns false if it does not come. Where
    // a page must not change, the tests compare Page() directly.
    bool Shows(int page) const { return WaitUntil([&] { return inbox->Page() == page; }); }

    // From the welcome page through the provider choice to the manual form.
    void OpenManualForm() const {
        Click("Continuer en mode local");
        ASSERT_TRUE(Shows(kProviders));
        Click("Autre compte");
        ASSERT_TRUE(Shows(kConnection));
        PastAddressStep();
    }
    // A new account's form by hand: past the address step to the server fields.
    void NewManualForm() const {
        // Index -1 asks for a new account, while 0 or more names a stored one. This goes straight
        // to the form and so also works when the window has an account and no longer shows the
        // welcome page.
        inbox->AccountFormFeature().SetupAccount(-1);
        ASSERT_TRUE(Shows(kConnection));
        PastAddressStep();
    }
    // Both waits are needed: the button to the manual settings appears with the address step, and
    // the server fields come only after it is clicked. The verify button serves as the sign that
    // the second step has been drawn.
    void PastAddressStep() const {
        ASSERT_TRUE(WaitUntil([&] { return Named("ManualSettings") != nullptr; }));
        Click("ManualSettings");
        ASSERT_TRUE(WaitUntil([&] { return Named("VerifySettings") != nullptr; }));
    }
    // The servers of a row: host, port and its TLS mode (0 direct, 1 STARTTLS).
    void Servers(const QString& side, const QString& host, int port, int tls) const {
        // The mode is picked before the port is typed, since a change of mode replaces the port
        // with that mode's default. In the other order, choosing STARTTLS for IMAP would put 143
        // over the peer's own port.
        Pick(side + "Tls", tls);
        Type(side + "Host", host);
        Type(side + "Port", QString::number(port));
    }
    // The whole form: address, both servers with direct TLS, one password typed for each.
    void Fill(const QString& address, const QString& incomingHost, int incomingPort, int outgoingPort,
              const QString& password = "secret") const {
        // The outgoing host is fixed to localhost, and only the incoming host varies, so a test
        // can point receiving at another server or name while sending stays reachable. The address
        // goes in as given, including spaces around it.
        Type("AddressText", address);
        Servers("Incoming", incomingHost, incomingPort, 0);
        Servers("Outgoing", "localhost", outgoingPort, 0);
        Passwords(password, password);
    }
    // Needs both password fields on the page. While one password serves both servers the second
    // field is absent, and typing into it fails the test, so tests with that choice type into
    // "Password" alone.
    void Passwords(const QString& incoming, const QString& outgoing) const {
        Type("Password", incoming);
        Type("SendingPassword", outgoing);
    }
    // Reads the flag at this moment without running the event loop, so it can be asked right after
    // a click to tell whether the click itself started a check.
    bool Verifying() const { return inbox->AccountFormFeature().Form().Verifying; }
};

TEST(Onboarding, AFreshProfileAddsAnAccountAndChecksItsMail) {
    const auto& peers = MailPeers::Get();
    // The three messages wait in the mailbox before the window exists. The first mail check at the
    // end of the set-up has to bring exactly these, hence the comparison with 3 further down.
    for (int n = 1; n <= 3; ++n) peers.Dovecot.Deliver(kAlice, "INBOX", Message(n));
    // The sink is shared and may already hold mail from other tests, so the check is shown to send
    // nothing by comparing with this count and not with zero.
    const std::size_t sent = peers.Sink.Received().size();
    Window w;
    w.Start();
    ASSERT_EQ(w.inbox->Page(), kWelcome);
    ASSERT_FALSE(w.inbox->StoreBound());
    w.OpenManualForm();
    EXPECT_TRUE(w.Texts().contains("Configuration manuelle"));
    EXPECT_TRUE(w.Texts().contains("Étape 2 sur 3"));
    auto* keep = w.Named<QCheckBox>("SavePassword");
    ASSERT_NE(keep, nullptr) << "the key store is there: the password may be kept";
    EXPECT_TRUE(keep->isChecked());

    w.Fill("  alice@example.test ", "localhost", peers.Dovecot.ImapsPort(), peers.Sink.TlsPort());
    w.Click("VerifySettings");
    // The check runs on the thread pool: the page shows it at once and the boxes are emptied.
    EXPECT_TRUE(w.Verifying());
    EXPECT_NE(w.Named("VerifyingView"), nullptr);
    EXPECT_TRUE(w.Texts().contains("Vérification en cours"));
    EXPECT_TRUE(w.Texts().contains("Réception et authentification SMTP · Aucun message envoyé."));
    ASSERT_TRUE(w.Shows(kCustomise));

    EXPECT_TRUE(w.Texts().contains("Votre boîte est prête"));
    EXPECT_TRUE(w.Texts().contains("Réception et SMTP vérifiés"));
    EXPECT_TRUE(w.Texts().contains(kAlice)) << "the address trimmed";
    EXPECT_EQ(w.Field("AccountName"), "alice");
    // A swatch is named after its colour without the number sign: #2563EB becomes
    // AccountTone2563EB. The choice shows both in the "selected" property and as a tick at the end
    // of the accessible name.
    auto* first = w.Named<QAbstractButton>("AccountTone2563EB");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->property("selected").toBool()) << "the first account takes the first colour";
    EXPECT_EQ(first->accessibleName(), "Bleu #2563EB ✓");
    w.Click("AccountToneF97316");
    // The button is looked up again in each round, because choosing a colour draws the swatches
    // again and the button found before the click may no longer be the one on the page.
    ASSERT_TRUE(WaitUntil([&] {
        auto* orange = w.Named<QAbstractButton>("AccountToneF97316");
        return orange && orange->property("selected").toBool();
    }));
    w.Type("AccountName", " Alice ");
    EXPECT_EQ(peers.Sink.Received().size(), sent) << "the check sent nothing";

    w.Click("Ouvrir ma boîte");
    // The waits follow the order of the work: the store is bound, then the messages arrive, then
    // the check ends. Three keys can be present while the check is still running, so the last wait
    // is needed before the page and the account are read.
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->StoreBound(); }));
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Store()->Keys(0).size() == 3; }))
        << "the first mail check brought the inbox";
    ASSERT_TRUE(WaitUntil([&] { return !w.inbox->CheckFeature().Receiving(); }));
    EXPECT_EQ(w.inbox->Page(), kList);
    const Profile& stored = w.inbox->Accounts().at(0);
    EXPECT_EQ(stored.Label, "Alice") << "the name trimmed";
    EXPECT_EQ(stored.Color, "#F97316");
    EXPECT_EQ(stored.Incoming.Port, peers.Dovecot.ImapsPort());
    // The secret is also held in memory under account index 0, which lets the running window check
    // mail without asking for the password.
    EXPECT_EQ(w.inbox->Unlocked().count(0), 1u);

    // The secret is in the accounts table, protected, and opens again from another store object.
    ConnectionPool::ClearAll();
    {
        // The inner block ends this store object before the pool is cleared again. Reading through
        // a new object shows that the secret came from the database and not from the window's
        // memory.
        AccountCache reopened(w.Profile());
        const auto secret = reopened.Unlock(0);
        ASSERT_TRUE(secret.has_value());
        EXPECT_EQ(secret->IncomingSecret, "secret");
        EXPECT_EQ(secret->OutgoingSecret, "secret");
    }
    ConnectionPool::ClearAll();

    // The same address again, in other letters, is refused before any server is asked.
    const std::size_t logins = peers.Sink.Logins().size();
    // Taken after the set-up, whose own check logged in to the sink. An unchanged count later
    // shows that the duplicate was refused without contacting the outgoing server.
    w.NewManualForm();
    w.Fill("Alice@Example.test", "localhost", peers.Dovecot.ImapsPort(), peers.Sink.TlsPort());
    w.Click("VerifySettings");
    EXPECT_FALSE(w.Verifying());
    EXPECT_TRUE(w.Noticed("Adresse déjà configurée. Ouvrez État des comptes pour la reconnecter."));
    EXPECT_EQ(peers.Sink.Logins().size(), logins);
    EXPECT_EQ(w.inbox->Accounts().size(), 1u);
}

TEST(Onboarding, RefusedSettingsAreExplainedAndNothingIsStored) {
    const auto& peers = MailPeers::Get();
    // The TLS numbers are indexes of the mode picker, 0 for direct TLS and 1 for STARTTLS. The
    // notice is the whole expected caption, since Noticed() compares for equality and not for a
    // part of the text.
    struct Case {
        const char* what;
        const char* incomingHost;
        int incomingPort, incomingTls, outgoingPort, outgoingTls;
        const char* password;
        std::string notice;
    };
    const std::string tls = "Certificat ou négociation TLS refusé. Vérifiez le nom du serveur, le port et le mode TLS.";
    const Case cases[] = {
        {"wrong password", "localhost", peers.Dovecot.ImapsPort(), 0, peers.Sink.TlsPort(), 0, "wrong",
         "IMAP · Connexion refusée. Vérifiez votre identifiant. Si la double authentification est activée, "
         "utilisez un mot de passe d’application."},
        {"plain IMAP port without STARTTLS", "localhost", peers.Dovecot.ImapPort(), 0, peers.Sink.TlsPort(), 0,
         "secret", "IMAP · " + tls},
        {"plain SMTP port without STARTTLS", "localhost", peers.Dovecot.ImapsPort(), 0, peers.Sink.PlainPort(), 0,
         "secret", "Réception vérifiée · SMTP · " + tls},
        {"STARTTLS asked of a server that does not offer it", "localhost", peers.Dovecot.ImapsPort(), 0,
         peers.Sink.PlainPort(), 1, "secret", "Réception vérifiée · SMTP · TLS requis"},
        {"certificate for another host", "127.0.0.1", peers.Dovecot.ImapsPort(), 0, peers.Sink.TlsPort(), 0,
         "secret", "IMAP · " + tls},
    };
    Window w;
    w.Start();
    w.OpenManualForm();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One form serves the whole list, so each case also shows that the previous refusal left
        // it usable. The fields are set again in full because hosts and ports survive a failed
        // check while passwords do not.
        w.Type("AddressText", kAlice);
        w.Servers("Incoming", c.incomingHost, c.incomingPort, c.incomingTls);
        w.Servers("Outgoing", "localhost", c.outgoingPort, c.outgoingTls);
        w.Passwords(c.password, c.password);
        w.Click("VerifySettings");
        ASSERT_TRUE(WaitUntil([&] { return !w.Verifying(); }));
        EXPECT_TRUE(w.Noticed(c.notice));
        EXPECT_EQ(w.inbox->Page(), kConnection);
        // The form keeps what was typed, without the passwords.
        EXPECT_EQ(w.Field("IncomingHost"), c.incomingHost);
        EXPECT_EQ(w.Field("OutgoingPort"), QString::number(c.outgoingPort));
        EXPECT_EQ(w.Field("Password"), "");
        EXPECT_EQ(w.Field("SendingPassword"), "");
        EXPECT_FALSE(w.inbox->StoreBound());
        // The store object exists before any account does; StoreBound() tells whether it is in
        // use. Having a store is therefore no sign that something was saved, and the account list
        // is tested separately.
        ASSERT_NE(w.inbox->Store(), nullptr);
        EXPECT_TRUE(w.inbox->Store()->Accounts().empty());
    }
    // Nor did the database get a row behind the window's back.
    ConnectionPool::ClearAll();
    EXPECT_TRUE(AccountCache(w.Profile()).Accounts().empty());
    ConnectionPool::ClearAll();
}

// A failed check's sentence shows whole and stays until the next try, and the form keeps the user's
// choice of one password for both servers.
TEST(Onboarding, AFailedCheckStaysWholeUntilTheNextTryAndKeepsThePasswordChoice) {
    const auto& peers = MailPeers::Get();
    const std::string refused =
        "IMAP · Connexion refusée. Vérifiez votre identifiant. Si la double authentification est activée, "
        "utilisez un mot de passe d’application.";
    Window w;
    w.Start();
    w.OpenManualForm();
    w.Type("AddressText", kAlice);
    w.Servers("Incoming", "localhost", peers.Dovecot.ImapsPort(), 0);
    w.Servers("Outgoing", "localhost", peers.Sink.TlsPort(), 0);
    auto* same = w.Named<QCheckBox>("SamePassword");
    ASSERT_NE(same, nullptr);
    // Ticking the box removes the second password field, so only "Password" is typed below.
    same->setChecked(true);
    w.Type("Password", "wrong");
    w.Click("VerifySettings");
    ASSERT_TRUE(WaitUntil([&] { return !w.Verifying(); }));
    ASSERT_TRUE(w.Noticed(refused));
    // qWait keeps the event loop running, so a timer that would close the card gets its chance to
    // fire. A plain sleep would prove nothing here.
    QTest::qWait(6'500);  // past an error card's own lifetime
    EXPECT_TRUE(w.Noticed(refused)) << "gone before the user tried again";
    QCoreApplication::processEvents();
    // The notice's own caption is complete even if its card shows a shortened one, so the text of
    // the labels is compared as well. The search starts at the inbox and not at the page content.
    bool whole = false;
    for (auto* card : w.inbox->findChildren<QFrame*>("NoticeCard"))
        for (auto* label : card->findChildren<QLabel*>())
            whole = whole || label->text().toStdString() == refused;
    EXPECT_TRUE(whole) << "the sentence is cut";
    // One password: the form offers another one for sending instead of asking for it.
    EXPECT_NE(w.Named<QWidget>("OtherSendingPassword"), nullptr) << "the failed check reset the choice";
    EXPECT_EQ(w.Named<QWidget>("SendingPassword"), nullptr);

    // The next try takes the last one's sentence away.
    w.Type("Password", "secret");
    w.Click("VerifySettings");
    ASSERT_TRUE(w.Shows(kCustomise));
    EXPECT_FALSE(w.Noticed(refused));
}

TEST(Onboarding, EveryKindOfServerPassesAndThePickersSetTheirPorts) {
    const auto& peers = MailPeers::Get();
    // The default strings are what the form must put in the port fields by itself after the picks.
    // The port numbers are the peers' real ports, typed over those defaults before the check.
    struct Case {
        const char* what;
        int protocol, incomingTls;
        QString incomingDefault;
        int incomingPort, outgoingTls;
        QString outgoingDefault;
        int outgoingPort;
    };
    const Case cases[] = {
        {"IMAP with STARTTLS, SMTP with STARTTLS", 0, 1, "143", peers.Dovecot.ImapPort(), 1, "587",
         peers.Sink.StartTlsPort()},
        {"POP3 with TLS, SMTP with TLS", 1, 0, "995", peers.Dovecot.Pop3sPort(), 0, "465", peers.Sink.TlsPort()},
        {"POP3 with STARTTLS", 1, 1, "110", peers.Dovecot.Pop3Port(), 0, "465", peers.Sink.TlsPort()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each case, so that protocol, modes and ports start from the form's own
        // defaults and not from the previous case's choices.
        Window w;
        w.Start();
        w.OpenManualForm();
        w.Type("AddressText", kAlice);
        // Typed before the pickers are used, so it is visible whether they replace it. In the
        // second case, POP3 with direct TLS must turn 1234 into 995; in the third, STARTTLS with
        // the same protocol gives 110.
        w.Type("IncomingPort", "1234");
        w.Type("Password", "typed");
        w.Pick("Protocol", c.protocol);
        w.Pick("IncomingTls", c.incomingTls);
        w.Pick("OutgoingTls", c.outgoingTls);
        EXPECT_EQ(w.Field("IncomingPort"), c.incomingDefault) << "a typed port gives way to the mode's";
        EXPECT_EQ(w.Field("OutgoingPort"), c.outgoingDefault);
        EXPECT_EQ(w.Field("AddressText"), kAlice) << "a redraw keeps what was typed";
        EXPECT_EQ(w.Field("Password"), "typed") << "the password too";
        // The peers' ports come after the last pick, as another change of mode or protocol would
        // overwrite them with a default.
        w.Type("IncomingHost", "localhost");
        w.Type("IncomingPort", QString::number(c.incomingPort));
        w.Type("OutgoingHost", "localhost");
        w.Type("OutgoingPort", QString::number(c.outgoingPort));
        // One password for both: the box hides the second field.
        w.Named<QCheckBox>("SamePassword")->setChecked(true);
        EXPECT_EQ(w.Named("SendingPassword"), nullptr);
        w.Type("Password", "secret");
        w.Click("VerifySettings");
        ASSERT_TRUE(w.Shows(kCustomise));
        // This refers to the profile inside the form's optional, which going back empties. It must
        // not be read after BackPage() below.
        const Profile& verified = *w.inbox->AccountFormFeature().Form().VerifiedProfile;
        EXPECT_EQ(verified.Pop, c.protocol == 1);
        EXPECT_EQ(verified.Incoming.StartTls, c.incomingTls == 1);
        EXPECT_EQ(verified.Outgoing.StartTls, c.outgoingTls == 1);
        EXPECT_EQ(w.inbox->AccountFormFeature().Form().VerifiedSecret->OutgoingSecret, "secret");
        // Going back forgets the verified account: it has to be tested again.
        w.inbox->BackPage();
        ASSERT_TRUE(w.Shows(kConnection));
        EXPECT_FALSE(w.inbox->AccountFormFeature().Form().VerifiedProfile.has_value());
        EXPECT_FALSE(w.inbox->AccountFormFeature().Form().VerifiedSecret.has_value());
    }
}

TEST(Onboarding, ACheckStopsAtOnceForCancelLeavingAndItsTimeLimit) {
    // Declared outside the loop so that it outlives each window and the check that is still
    // connected to it.
    testing::SilentServer silent;
    enum Stop { Cancel, Leave, TimeLimit };
    for (const Stop stop : {Cancel, Leave, TimeLimit}) {
        SCOPED_TRACE(stop);
        Window w;
        w.Start();
        // Set before the check is started, so that the check runs under the short limit. The other
        // two stops keep the normal limit and have to end the check themselves.
        if (stop == TimeLimit) w.inbox->AccountFormFeature().checkLimit = std::chrono::milliseconds(300);
        w.OpenManualForm();
        w.Fill(kAlice, "127.0.0.1", silent.Port(), MailPeers::Get().Sink.TlsPort());
        w.Click("VerifySettings");
        ASSERT_TRUE(w.Verifying());
        // The silent server keeps the check waiting (with the short limit it may already have ended).
        QTest::qWait(200);
        if (stop != TimeLimit) {
            ASSERT_TRUE(w.Verifying()) << "the server keeps the check waiting";
        }
        // The clock starts just before the stop is asked for. For the time limit nothing is done
        // here: the 300 ms set above end the check.
        const auto started = std::chrono::steady_clock::now();
        if (stop == Cancel) w.Click("CancelVerification");
        if (stop == Leave) w.inbox->Go(kProviders);
        // Long before the client's own 30 s: the stop reached the socket.
        ASSERT_TRUE(WaitUntil([&] { return !w.Verifying() && QThreadPool::globalInstance()->activeThreadCount() == 0; },
                              10'000));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        // Gives a late notice time to arrive. Without this pause, the test that leaving the page
        // shows none could pass simply by looking too early.
        QTest::qWait(100);
        const bool explained = w.Noticed("IMAP · Opération interrompue ou délai dépassé.");
        if (stop == Leave) {
            EXPECT_FALSE(explained) << "no notice once the page is gone";
            EXPECT_EQ(w.inbox->Page(), kProviders);
        } else {
            EXPECT_TRUE(explained);
            EXPECT_EQ(w.inbox->Page(), kConnection);
            EXPECT_NE(w.Named("VerifySettings"), nullptr) << "the form is back";
            // The port is still the silent server's, so an interrupted check keeps the typed
            // settings just as a refused one does.
            EXPECT_EQ(w.Field("IncomingPort"), QString::number(silent.Port()));
        }
    }
}

TEST(Onboarding, ANewNameOrColourKeepsTheStoredPassword) {
    Window w;
    w.SeedAlice();
    w.Start();
    ASSERT_TRUE(w.inbox->StoreBound());
    // The account status page opens page 4 so: the stored account, no secret.
    AccountForm& f = w.inbox->AccountFormFeature().Form();
    // The form is filled before Go(), since the page is drawn from it. An account index with a
    // profile but no secret makes this a change of name and colour, without the third-step heading
    // of a new account.
    f.AccountIndex = 0;
    f.VerifiedProfile = w.inbox->Accounts().at(0);
    f.VerifiedSecret.reset();
    f.AccountName = "Alice";
    w.inbox->CustomizeFeature().SetAccountTone();
    w.inbox->Go(kCustomise);
    EXPECT_TRUE(w.Texts().contains("Nom et couleur"));
    EXPECT_TRUE(w.Texts().contains("Compte existant"));
    EXPECT_FALSE(w.Texts().contains("Étape 3 sur 3"));
    // Its own colour, outside the palette, is the seventh swatch and the selected one.
    auto* own = w.Named<QAbstractButton>("AccountTone0E7490");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->accessibleName(), "Couleur #0E7490 ✓");
    // Six palette colours and the account's own make seven. The count covers the buttons inside
    // the "AccountColors" widget alone.
    EXPECT_EQ(w.Content()->findChild<QWidget*>("AccountColors")->findChildren<QAbstractButton*>().size(), 7);

    // A blank name is refused on the page.
    w.Type("AccountName", "  ");
    // The name is judged without its surrounding spaces, so two spaces count as empty. The page
    // stays open, and the following lines go on with the same form.
    w.Click("Enregistrer");
    EXPECT_TRUE(w.Noticed("Choisissez un nom."));
    w.Type("AccountName", "Alice Pro");
    w.Click("AccountTone6961C5");
    // The form takes the colour first and the page is drawn again afterwards. Waiting for the
    // value and then running the loop makes the next click reach the button of the new drawing.
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->AccountFormFeature().Form().AccountTone == "#6961C5"; }));
    QCoreApplication::processEvents();
    w.Click("Enregistrer");
    ASSERT_TRUE(w.Shows(kStatus));
    EXPECT_EQ(w.inbox->Accounts().at(0).Label, "Alice Pro");
    EXPECT_EQ(w.inbox->Accounts().at(0).Color, "#6961C5");

    ConnectionPool::ClearAll();
    AccountCache reopened(w.Profile());
    EXPECT_EQ(reopened.Accounts().at(0).Label, "Alice Pro");
    // Saving had no secret to write, as VerifiedSecret was emptied above. The stored one must
    // therefore be left untouched and not replaced by nothing.
    const auto secret = reopened.Unlock(0);
    ASSERT_TRUE(secret.has_value()) << "the rename kept the credentials";
    EXPECT_EQ(secret->IncomingSecret, "secret");
    ConnectionPool::ClearAll();
}

TEST(Onboarding, TheDemonstrationMailboxTakesTheNameAndColour) {
    // The sample mailbox's name and colour are shared by the whole test program and outlive the
    // window, so they are remembered here and put back at the end.
    const std::string name = SampleMail::MailboxName(0), color = SampleMail::FirstMailboxColor();
    Window w({"--view", "4"});
    w.Start();
    ASSERT_TRUE(w.Shows(kCustomise));
    EXPECT_TRUE(w.Texts().contains("Réception et envoi simulés"));
    EXPECT_TRUE(w.Texts().contains("lea0@exemple.ch"));
    ASSERT_NE(w.Named("Ajouter une autre boîte"), nullptr) << "no verified account: another one can be added";
    w.Type("AccountName", " Atelier ");
    w.Click("AccountToneCC4777");
    QTest::qWait(20);
    w.Click("Ouvrir ma boîte");
    ASSERT_TRUE(w.Shows(kList));
    EXPECT_EQ(SampleMail::MailboxName(0), "Atelier");
    EXPECT_EQ(SampleMail::FirstMailboxColor(), "#CC4777");
    EXPECT_FALSE(w.inbox->StoreBound()) << "nothing was stored";
    SampleMail::SetFirstMailboxName(name);
    SampleMail::SetFirstMailboxColor(color);
}

TEST(Onboarding, RetestingAStoredAccountWithoutKeepingThePasswordForgetsIt) {
    Window w;
    w.SeedAlice();
    w.Start();
    // Index 0 is the seeded account. The form takes its servers from the stored profile, which is
    // why the incoming port below is already the peer's.
    w.inbox->AccountFormFeature().SetupAccount(0);
    ASSERT_TRUE(w.Shows(kConnection));
    EXPECT_TRUE(w.Texts().contains("Paramètres du compte"));
    EXPECT_FALSE(w.Named<QLineEdit>("AddressText")->isEnabled()) << "a stored account keeps its address";
    EXPECT_FALSE(w.Named<QComboBox>("Protocol")->isEnabled()) << "and its protocol";
    EXPECT_EQ(w.Field("IncomingPort"), QString::number(MailPeers::Get().Dovecot.ImapsPort()));
    auto* keep = w.Named<QCheckBox>("SavePassword");
    ASSERT_NE(keep, nullptr);
    EXPECT_TRUE(keep->isChecked()) << "its password is stored";
    // One password for both servers, as stored: a button offers a second one.
    EXPECT_EQ(w.Named("SendingPassword"), nullptr);
    ASSERT_NE(w.Named("OtherSendingPassword"), nullptr);

    // Unticking affects what is saved and not the check, which still uses the password typed next.
    // Memory and database must then differ: Unlocked() holds account 0 while a fresh store cannot
    // unlock it.
    keep->setChecked(false);
    w.Type("Password", "secret");
    w.Click("VerifySettings");
    ASSERT_TRUE(w.Shows(kCustomise));
    EXPECT_EQ(w.Field("AccountName"), "Alice") << "a stored account keeps its name";
    w.Click("Enregistrer");
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Page() == kList || w.inbox->Page() == kStatus; }));
    ASSERT_TRUE(WaitUntil([&] { return !w.inbox->CheckFeature().Receiving(); }));
    EXPECT_EQ(w.inbox->Unlocked().count(0), 1u) << "the account works until the program closes";
    ConnectionPool::ClearAll();
    EXPECT_FALSE(AccountCache(w.Profile()).Unlock(0).has_value()) << "the stored credentials are gone";
    ConnectionPool::ClearAll();
}

TEST(Onboarding, DetectedSettingsAskForOnePasswordUnlessTheUserWantsTwo) {
    const auto& peers = MailPeers::Get();
    Window w;
    w.Start();
    w.NewManualForm();
    AccountForm& f = w.inbox->AccountFormFeature().Form();
    f.AddressText = kAlice;
    // Stands for a finished detection, since look-ups are switched off in this window. The host
    // and port fields are filled to match, and nothing shows until Draw() builds the page from the
    // changed form.
    f.Detected = MailSettings{Endpoint{"localhost", peers.Dovecot.ImapsPort(), false, ""},
                              Endpoint{"localhost", peers.Sink.TlsPort(), false, ""}};
    f.IncomingHost = f.OutgoingHost = "localhost";
    f.IncomingPort = std::to_string(peers.Dovecot.ImapsPort());
    f.OutgoingPort = std::to_string(peers.Sink.TlsPort());
    w.inbox->Draw();
    EXPECT_EQ(w.Named("SendingPassword"), nullptr);
    EXPECT_EQ(w.Named("SavePassword"), nullptr) << "detected settings keep the password without asking";
    EXPECT_TRUE(w.Texts().contains("Mot de passe enregistré sur ce PC après connexion."));
    w.Click("VerifySettings");
    EXPECT_TRUE(w.Noticed("Saisissez votre mot de passe."));

    // A second password on request; taking it back empties it.
    w.Click("OtherSendingPassword");
    ASSERT_NE(w.Named("SendingPassword"), nullptr);
    ASSERT_NE(w.Named("SamePassword"), nullptr);
    EXPECT_EQ(w.Named("OtherSendingPassword"), nullptr);
    w.Type("Password", "secret");
    // With two passwords asked for and one typed, the check must not start. The sentence differs
    // from the one for a single missing password, so it tells the user which case applies.
    w.Click("VerifySettings");
    EXPECT_TRUE(w.Noticed("Saisissez les deux mots de passe."));
    w.Type("Password", "secret");
    w.Type("SendingPassword", "typed");
    w.Named<QCheckBox>("SamePassword")->setChecked(true);
    EXPECT_EQ(w.Named("SendingPassword"), nullptr);
    ASSERT_NE(w.Named("OtherSendingPassword"), nullptr);
    w.Click("OtherSendingPassword");
    EXPECT_EQ(w.Field("SendingPassword"), "") << "re-checking cleared it";
    w.Named<QCheckBox>("SamePassword")->setChecked(true);

    // The one password opens both servers; an account offering contacts and calendars gets the choice
    // of what to synchronise.
    int probed = 0;
    // Replaces the probing of services and answers at once, within the call. It counts its calls,
    // so the test can tell that one successful check asks one time even though two servers were
    // verified.
    w.inbox->AccountFormFeature().prepareServices = [&probed](const Profile& account, std::stop_token, auto done, auto) {
        ++probed;
        EXPECT_EQ(account.Address, kAlice);
        done({{ServiceKind::Contacts, {true, true, {}}}, {ServiceKind::Calendar, {false, true, {}}}});
    };
    // The real switches are replaced with a label whose text is easy to find, so this test covers
    // only whether the page offers the choice and not how it works.
    w.inbox->CustomizeFeature().syncChoices = [](std::optional<int>) { return new QLabel("Contacts · Agenda"); };
    // The password typed before the second field came and went is still in the form. Ticking the
    // box again cleared only the second one, so both secrets below come from that single field.
    w.Click("VerifySettings");
    ASSERT_TRUE(w.Shows(kCustomise));
    EXPECT_EQ(f.VerifiedSecret->IncomingSecret, "secret");
    EXPECT_EQ(f.VerifiedSecret->OutgoingSecret, "secret");
    EXPECT_EQ(probed, 1);
    EXPECT_TRUE(w.Texts().contains("Synchroniser"));
    EXPECT_TRUE(w.Texts().contains("Contacts · Agenda"));
}

TEST(Onboarding, TheServicesChosenWhileSettingUpAreStoredWithTheAccount) {
    const auto& peers = MailPeers::Get();
    Window w;
    w.Start();
    w.OpenManualForm();
    // This server offers a calendar and no address book.
    w.inbox->ServicesFeature().discover = [](const Profile&, int kind, std::stop_token) {
        // True for calendars alone, so the address book counts as not detected and its switch
        // starts off while the calendar's starts on.
        return kind == organizer::kCalendars;
    };
    w.Fill(kAlice, "localhost", peers.Dovecot.ImapsPort(), peers.Sink.TlsPort());
    w.Click("VerifySettings");
    ASSERT_TRUE(w.Shows(kCustomise));
    auto* contacts = w.Named<OptionSwitch>("SyncContacts");
    auto* calendar = w.Named<OptionSwitch>("SyncCalendar");
    ASSERT_TRUE(contacts && calendar);
    EXPECT_EQ(contacts->accessibleDescription(), "CardDAV · Non détecté");
    EXPECT_EQ(calendar->accessibleDescription(), "CalDAV · Détecté");
    EXPECT_FALSE(contacts->isChecked());
    EXPECT_TRUE(calendar->isChecked()) << "a service found is on at first";
    // The user wants the address book and not the calendar.
    QTest::mouseClick(contacts, Qt::LeftButton);
    // The page is drawn again after each flip.
    ASSERT_TRUE(WaitUntil([&] { return w.Named<OptionSwitch>("SyncContacts") && w.Named<OptionSwitch>("SyncContacts")->isChecked(); }));
    // The switch is looked up again instead of using the pointer from above, since the first flip
    // drew the page anew and that pointer may be dangling.
    QTest::mouseClick(w.Named<OptionSwitch>("SyncCalendar"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return w.Named<OptionSwitch>("SyncCalendar") && !w.Named<OptionSwitch>("SyncCalendar")->isChecked(); }));

    w.Click("Ouvrir ma boîte");
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->StoreBound(); }));
    // Each service's row is written on its own: wait for both.
    ASSERT_TRUE(WaitUntil([&] {
        // Found is expected for the address book too, which discovery did not report but the user
        // switched on. The calendar keeps Found and loses Enabled, so a service that is present
        // but unwanted stays distinguishable.
        return w.inbox->Store()->GetDav(0, organizer::kBooks).Found &&
               w.inbox->Store()->GetDav(0, organizer::kCalendars).Found;
    }));
    EXPECT_TRUE(w.inbox->Store()->GetDav(0, organizer::kBooks).Enabled);
    const DavService calendarRow = w.inbox->Store()->GetDav(0, organizer::kCalendars);
    EXPECT_TRUE(calendarRow.Found);
    EXPECT_FALSE(calendarRow.Enabled);
    // The choices wait in the form and in the pending list until the account is stored. Both must
    // be empty afterwards, or they could be applied to another account.
    EXPECT_TRUE(w.inbox->AccountFormFeature().Form().ServiceChoices.empty());
    EXPECT_TRUE(w.inbox->ServicesFeature().PendingServices.empty());
}

TEST(Onboarding, AppPasswordHelpNamesTheProviderAndAPlainHost) {
    Window w;
    w.Start();
    std::vector<QString> opened;
    bool opens = false;
    // Records the address instead of opening a browser and answers false, as if none could be
    // started. The window must then show the address in a notice, so the user can open it by hand.
    w.inbox->AccountFormFeature().launcher = [&](const QString& address) {
        opened.push_back(address);
        return opens;
    };
    struct Case {
        const char* what;
        std::function<void(AccountForm&)> set;
        QString text, source;  // empty: no help
    };
    const Case cases[] = {
        {"Gmail on both sides",
         [](AccountForm& f) {
             f.IncomingHost = "imap.gmail.com";
             f.OutgoingHost = "smtp.gmail.com";
         },
         "Si votre compte Google le permet, créez un mot de passe d’application pour Tarnwick.",
         "Google · myaccount.google.com"},
        {"Gmail POP3 on both sides",
         [](AccountForm& f) {
             f.IncomingHost = "pop.gmail.com";
             f.OutgoingHost = "smtp.gmail.com";
         },
         "Si votre compte Google le permet, créez un mot de passe d’application pour Tarnwick.",
         "Google · myaccount.google.com"},
        {"Gmail receiving only", [](AccountForm& f) { f.IncomingHost = "imap.gmail.com"; }, {}, {}},
        {"a mailcow server named by the domain",
         [](AccountForm& f) {
             f.Detected = MailSettings{};
             f.Detected->MailcowHost = "mail.example.test";
             f.EditDetected = true;
         },
         "Double authentification activée ? Dans mailcow, créez un mot de passe pour Tarnwick avec les accès IMAP "
         "et SMTP.",
         "mailcow · mail.example.test"},
        // The host comes from the domain's configuration: anything but a host name opens nothing.
        {"a mailcow host that is no host name",
         [](AccountForm& f) {
             f.Detected = MailSettings{};
             // The slash and the question mark cannot be part of a host name, so no link may be
             // built from this value and the help stays away.
             f.Detected->MailcowHost = "evil.test/phish?x=";
             f.EditDetected = true;
         },
         {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.NewManualForm();
        // Each case starts from a new form. If the detected settings of one case survived into the
        // next, the help shown could belong to the wrong provider.
        ASSERT_FALSE(w.inbox->AccountFormFeature().Form().Detected);
        c.set(w.inbox->AccountFormFeature().Form());
        w.inbox->Draw();
        QWidget* help = w.Named("PasswordHelp");
        // Compared in both directions: help must be present when a text is expected and absent
        // when it is not. Cases without help end here, before the recorded addresses are cleared.
        EXPECT_EQ(help != nullptr, !c.text.isEmpty());
        if (!help) continue;
        EXPECT_TRUE(w.Texts().contains(c.text));
        EXPECT_TRUE(w.Texts().contains(c.source));
        opened.clear();
        w.Click("Créer un mot de passe d’application");
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_TRUE(w.Noticed("Ouverture impossible. Ouvrez " + opened[0].toStdString() + " dans votre navigateur."));
    }
    // The last case leaves the loop early and clears nothing, so the list still holds the address
    // opened by the valid mailcow case. Adding a case with help after that one would change what
    // is read here.
    EXPECT_EQ(opened.front(), "https://mail.example.test/user#AppPasswds");
}

TEST(Onboarding, TheWelcomeCardFollowsTheWidthAndTheTheme) {
    for (const bool phone : {false, true}) {
        SCOPED_TRACE(phone ? "phone" : "desktop");
        Window w({}, phone ? QSize(390, 844) : QSize(1360, 900));
        w.Start();
        ASSERT_EQ(w.inbox->Page(), kWelcome);
        auto* picture = w.Content()->findChild<Landscape*>("WelcomeLandscape");
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->Phone(), phone);
        if (phone) {
            EXPECT_LE(picture->height(), 310) << "the picture lies above the content";
            // The welcome page is taller than a phone: its scroll bar takes its own few pixels.
            EXPECT_NEAR(picture->width(), w.inbox->width(), 12);
        } else {
            // 1100 × 0.38 is 418, so widths from 416 to 420 pass. The tolerance leaves room for
            // rounding in the layout.
            EXPECT_NEAR(picture->width(), 1100 * 0.38, 2) << "the 38/62 split of a card at its widest";
            EXPECT_EQ(picture->height(), 800);
        }
        QWidget* card = w.Content()->findChild<QWidget*>("WelcomeCard");
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->styleSheet().contains("border-radius: 0px"), phone) << "square corners on a phone";

        // The theme button draws the card again with the other picture.
        EXPECT_FALSE(picture->Dark());
        w.Click("Thème");
        // The picture is searched for again in each round because the theme change builds a new
        // one. The earlier pointer is not used after the click.
        ASSERT_TRUE(WaitUntil([&] {
            auto* again = w.Content()->findChild<Landscape*>("WelcomeLandscape");
            return again && again->Dark();
        }));
        EXPECT_TRUE(w.inbox->dark());
        // Asks for the picture's source directly, without a widget: a colour of the dark version
        // and one of the light version, for the same width as the window above.
        EXPECT_EQ(Landscape::Document(phone, true).contains("#1D4094"), true);
        EXPECT_EQ(Landscape::Document(phone, false).contains("#BDEAFF"), true);
    }

    // The step bars of page 3: the first two are lit.
    Window w;
    w.Start();
    w.inbox->AccountFormFeature().SetupAccount(-1);
    ASSERT_TRUE(w.Shows(kConnection));
    QStringList bars;
    for (auto* bar : w.Content()->findChildren<QWidget*>("StepBar")) bars << bar->property("color").toString();
    // The expected colours are taken from the window's own palette, so the comparison holds in
    // either theme. Step 2 of 3 gives two bars in the accent colour and one in the line colour.
    const QString accent = w.inbox->Paint("Accent").name(), line = w.inbox->Paint("Line").name();
    EXPECT_EQ(bars, QStringList({accent, accent, line}));

    // The provider rows: Exchange only explains itself.
    w.inbox->Go(kProviders);
    w.Click("Exchange Server");
    EXPECT_TRUE(WaitUntil([&] {
        return w.Noticed("Ce connecteur dédié n’est pas disponible. Pour IMAP ou POP3 avec mot de passe "
                         "d’application, choisissez Autre compte.");
    }));
    EXPECT_EQ(w.inbox->Page(), kProviders);
    w.Click("Google");
    ASSERT_TRUE(w.Shows(kConnection));
    EXPECT_TRUE(w.inbox->AccountFormFeature().Form().GoogleMode);
    EXPECT_TRUE(w.Texts().contains("Gmail et Google Workspace"));
}

// Pictures of every onboarding page for review, when asked for.
TEST(Onboarding, PicturesOfEveryPage) {
    const char* folder = std::getenv("TARNWICK_ONBOARDING_SHOTS");
    if (folder == nullptr) GTEST_SKIP() << "set TARNWICK_ONBOARDING_SHOTS to a folder";
    const auto& peers = MailPeers::Get();
    testing::SilentServer silent;
    // Two themes and two sizes give four windows with eight pictures each, 32 files in a full run.
    // The name is built from page, theme and width, as in "2-form-dark-390.png".
    for (const bool dark : {false, true})
        for (const QSize size : {QSize(1360, 900), QSize(390, 844)}) {
            const QString name = QString("%1-%2").arg(dark ? "dark" : "light").arg(size.width());
            Window w({dark ? "--dark" : "--light"}, size);
            w.Start();
            // The pause lets pending drawing finish before the picture is taken. The folder is not
            // created here, so if it is missing the save fails. That failure leaves only this
            // lambda, and the remaining pictures are still tried.
            const auto shoot = [&](const QString& page) {
                QTest::qWait(150);
                QImage picture(w.inbox->size(), QImage::Format_ARGB32_Premultiplied);
                // A new QImage has undefined contents, so it is cleared first; otherwise parts the
                // window does not paint would show random pixels.
                picture.fill(Qt::transparent);
                w.inbox->render(&picture);
                ASSERT_TRUE(picture.save(QString(folder) + "/" + page + "-" + name + ".png"));
            };
            shoot("1-welcome");
            w.OpenManualForm();
            shoot("2-form");
            // The silent server never completes the exchange, which holds the page in its
            // verifying state long enough for picture 3. Cancelling then gives the form with its
            // error for picture 4.
            w.Fill(kAlice, "127.0.0.1", silent.Port(), peers.Sink.TlsPort());
            w.Click("VerifySettings");
            shoot("3-verifying");
            w.Click("CancelVerification");
            ASSERT_TRUE(WaitUntil([&] { return !w.Verifying(); }));
            shoot("4-form-error");
            // Only the incoming server is corrected, as the outgoing one is still in the form from
            // Fill(). The passwords must be typed again because the stopped check emptied them.
            w.Servers("Incoming", "localhost", peers.Dovecot.ImapsPort(), 0);
            w.Passwords("secret", "secret");
            w.Click("VerifySettings");
            ASSERT_TRUE(w.Shows(kCustomise));
            shoot("5-ready");
            w.inbox->Go(kProviders);
            shoot("6-providers");
            w.inbox->Go(kAccounts);
            shoot("7-settings-providers");
            w.inbox->AccountFormFeature().SetupAccount(-1, true, false);
            ASSERT_TRUE(w.Shows(kConnection));
            shoot("8-google-stand-in");
        }
}

}  // namespace
}  // namespace tarnwick
