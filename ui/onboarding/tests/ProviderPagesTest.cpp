// The address step and the provider pages on the real window, offscreen: the server search against an
// autoconfig server over loopback HTTPS and a DNS server on a loopback port, the Google sign-in against
// the fake Google (the browser played by a thread that follows the authorization page to the loopback
// redirect) and Dovecot checking the session's token at it, and the Microsoft page's notes.
#include <gtest/gtest.h>


#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <fstream>
#include <thread>

#include "accounts/MicrosoftClient.h"
#include "accounts/MicrosoftMail.h"
#include "base/Files.h"
#include "discovery/MailDiscovery.h"
#include "discovery/tests/DiscoveryFixtures.h"
#include "mail/MailWire.h"
#include "mail/tests/MailPeers.h"
#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "shell/PageNumbers.h"
#include "shell/ProviderTokens.h"
#include "mail/MailTransport.h"
#include "shell/tests/TestApp.h"
#include "signin/BrowserOpener.h"
#include "signin/MicrosoftDesktopClient.h"
#include "signin/ProviderHttp.h"
#include "signin/tests/FollowingBrowser.h"
#include "shell/StartView.h"
#include "store/ConnectionPool.h"
#include "support/DnsPeer.h"
#include "support/DovecotPeer.h"
#include "support/HttpsFake.h"
#include "support/MicrosoftIdentityFake.h"
#include "support/RoutedGoogleFake.h"
#include "support/ScriptedServer.h"
#include "support/TestCa.h"
#include "onboarding/tests/FormWindow.h"
#include "check/InboxCheck.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace pages;
using testing::MailPeers;

// The window shown and started; its controls are awaited, since the pages answer from the thread pool.
struct Window : testing::FormWindow {
    // The constructor returns only once the start feature reports that it has finished, so a test
    // can use the inbox straight away. The check is an EXPECT because gtest's ASSERT macros return
    // from the function, which a constructor does not allow; a failed start is recorded and the
    // test runs on.
    explicit Window(std::vector<std::string> args = {}, QSize size = {1360, 900})
        : FormWindow(std::move(args), size) {
        main->show();
        EXPECT_TRUE(WaitUntil([&] { return inbox->StartFeature().StartFinished(); }));
    }
    // Polls until the named control exists and gives false when the wait runs out. For a control
    // that must be absent the tests call Named directly instead, after something else has shown
    // that the page is complete; waiting for an absence through Has would cost the whole timeout.
    bool Has(const QString& name) const { return WaitUntil([&] { return Named(name) != nullptr; }); }
    bool Shows(const QString& text) const { return WaitUntil([&] { return Texts().contains(text); }); }
    // Waits for the control before handing over to the base's click. A failed ASSERT leaves only
    // this helper, not the calling test, which goes on with its next line; the message names the
    // control and the page that was open.
    void Click(const QString& name) const {
        ASSERT_TRUE(Has(name)) << name.toStdString() << " on page " << inbox->Page();
        FormWindow::Click(name);
    }
    void Type(const QString& name, const QString& text) const {
        ASSERT_TRUE(Has(name)) << name.toStdString();
        FormWindow::Type(name, text);
    }
    bool Noticed(const std::string& caption) const {
        // The base's version is named in full because this method hides it: an unqualified call
        // would come back here and recurse.
        return WaitUntil([&] { return FormWindow::Noticed(caption); });
    }
    // The address step of a new account.
    void AddressStep() const {
        // Index -1 means an account that is not stored yet; a stored one is opened by its
        // position, such as 0.
        inbox->AccountFormFeature().SetupAccount(-1);
        ASSERT_TRUE(WaitUntil([&] { return inbox->Page() == kConnection; }));
        // The page number alone is not enough: the address step, the server fields and the
        // provider pages all live on kConnection, so the named control tells which of them is
        // showing.
        ASSERT_TRUE(Has("AddressStep"));
    }
    // The form shows its server summary or fields and the search is over.
    bool Settled() const {
        // VerifySettings exists on both the detected summary and the manual fields, so a true
        // result does not say which one opened. Tests tell them apart by IncomingHost, which only
        // the fields have.
        return WaitUntil([&] { return !inbox->Discovery().Discovering() && Named("VerifySettings") != nullptr; });
    }
};

// Discovery over loopback: every host name reaches the autoconfig fake through the real connect
// function, and DNS is the test's server through the real resolver.
struct LocalDiscovery {
    // Declared before the autoconfig fake because the fake's certificate is issued from it, and
    // members are initialised in declaration order.
    testing::TestCa authority;
    // The certificate carries both names an autoconfig lookup for an example.org address can use:
    // the autoconfig subdomain and the bare domain with its well-known path.
    testing::HttpsFake autoconfig{authority.Issue("autoconfig", {"DNS:autoconfig.example.org", "DNS:example.org"})};
    testing::DnsPeer dns;
    TempDirectory folder;
    std::shared_ptr<MailDiscovery::SystemDns> resolver;
    // While set, a search waits before it starts: its view can be looked at however fast the loopback
    // peers answer.
    std::atomic<bool> held = false;

    // Both lookup paths start out as an answered 404, so a search without Serve gets a plain miss
    // from autoconfig and goes on to DNS.
    LocalDiscovery() {
        for (const char* path : {"/mail/config-v1.1.xml", "/.well-known/autoconfig/mail/config-v1.1.xml"})
            autoconfig.Answer("GET", path, 404, "", "text/plain");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the resolver is given the path. A nameserver line has no place for a port, which
        // is why the DNS peer's port is passed separately in the settings.
        std::ofstream(folder.path() / "resolv.conf") << "nameserver 127.0.0.1\n";
        resolver = std::make_shared<MailDiscovery::SystemDns>(
            MailDiscovery::SystemDns::Settings{(folder.path() / "resolv.conf").string(), dns.Port()});
    }
    // Replaces the 404 of the first path only; the well-known path keeps its miss.
    void Serve(const std::string& config) {
        autoconfig.Answer("GET", "/mail/config-v1.1.xml", 200, config, "application/xml");
    }
    // Installs a search that runs the real discovery code against this object's peers. The
    // function keeps a pointer to this object, so it has to outlive the inbox's searches: the
    // tests declare it before their Window, which is therefore destroyed first.
    void Into(Inbox& inbox) {
        inbox.AccountFormFeature().discovery = [this](const std::string& address, bool pop, std::stop_token stop) {
            while (held && !stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The host being asked for is dropped and each connection goes to localhost on the
            // fake's port; only the deadline is carried over from the request.
            DiscoveryHttp http([this](const DiscoveryHttp::ConnectContext& context, std::stop_token s) {
                return MailDiscovery::Connect({"localhost", autoconfig.Port(), context.Deadline}, s);
            });
            http.TrustOnlyForTests(authority.AuthorityPem());
            // The query callback captures its own copy of the shared pointer, so the resolver
            // stays alive as long as the callback does, independently of this object.
            return MailDiscovery::FindAsync(address, pop, stop, std::move(http),
                                            [resolver = resolver](const std::string& name, std::stop_token s) {
                                                return resolver->Query(name, s);
                                            });
        };
    }
};

// Follows one address from the search to the summary, then to the editable fields and back. The
// sample file names mail.example.org, which lies under the address's own domain, so the ordinary
// verify button is expected and not the one that asks for permission.
TEST(AddressStep, AnAutoconfigFileLeadsToTheDetectedServersWithOnlyThePassword) {
    LocalDiscovery local;
    local.Serve(testing::Sample("mailcow-server.xml"));
    Window w;
    local.Into(*w.inbox);
    w.AddressStep();
    EXPECT_TRUE(w.Texts().contains("Connecter ma boîte"));
    w.Type("AddressText", "  anne@example.org ");
    w.Click("Continue");
    ASSERT_TRUE(w.Settled());
    EXPECT_TRUE(w.Texts().contains("Serveurs détectés"));
    EXPECT_TRUE(w.Texts().contains("mail.example.org"));
    EXPECT_TRUE(w.Texts().contains("IMAP · Port 993 · TLS direct")) << "the address is the login: none shown";
    EXPECT_NE(w.Named("Password"), nullptr);
    EXPECT_EQ(w.Named("IncomingHost"), nullptr) << "only the password is asked";
    EXPECT_EQ(w.Named("Serveur hors de votre domaine"), nullptr);
    EXPECT_TRUE(w.Texts().contains("Vérifier les paramètres"));
    // A reference, not a copy: the last check of the test reads the form through it again after
    // going back, and must see the servers cleared.
    const AccountForm& f = w.inbox->AccountFormFeature().Form();
    EXPECT_EQ(f.IncomingLogin, "") << "a login equal to the address is stored empty";
    EXPECT_EQ(f.AddressText, "anne@example.org");

    // "Modifier les paramètres" opens the fields with the detected values; back returns to the address
    // step with the address and protocol kept, the servers gone.
    w.Click("EditDetected");
    // The next line dereferences the control, so its presence is asserted first.
    ASSERT_TRUE(w.Has("IncomingHost"));
    EXPECT_EQ(w.Named<QLineEdit>("IncomingHost")->text(), "mail.example.org");
    w.inbox->BackPage();
    ASSERT_TRUE(w.Has("AddressStep"));
    EXPECT_EQ(w.inbox->Page(), kConnection);
    EXPECT_EQ(w.Named<QLineEdit>("AddressText")->text(), "anne@example.org");
    EXPECT_TRUE(f.IncomingHost.empty() && f.OutgoingHost.empty() && !f.Detected);
}

// Serve is not called here, so autoconfig has nothing to offer and the SRV records decide the
// servers; the check on the Dns source confirms that the result came that way.
TEST(AddressStep, DnsServersUnderAnotherDomainAskForAnExplicitYes) {
    LocalDiscovery local;
    struct Case {
        const char* what;
        const char *imap, *smtp;
        bool outside;
    };
    // One server outside the domain is enough to require the explicit yes, whether it is the
    // outgoing one (second case) or the incoming one (third). corp.test itself counts as inside.
    // imap.evilcorp.test ends in the characters corp.test, so a bare suffix comparison would
    // accept it; the comparison has to respect the dot between labels.
    const Case cases[] = {
        {"both under the address's domain", "imap.corp.test", "corp.test", false},
        {"the outgoing server elsewhere", "imap.corp.test", "smtp.mailhost.test", true},
        {"a name that only ends like the domain", "imap.evilcorp.test", "smtp.corp.test", true},
    };
    // One window serves all the cases: the records are replaced first, then AddressStep opens a
    // new form.
    Window w;
    local.Into(*w.inbox);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The service names follow the standard SRV scheme for mail: _imaps stands for TLS from
        // the first byte, and _submission on 587 is shown as STARTTLS in the summary.
        local.dns.Set("_imaps._tcp.corp.test", {{c.imap, 993, 0, 0}});
        local.dns.Set("_submission._tcp.corp.test", {{c.smtp, 587, 0, 0}});
        w.AddressStep();
        w.Type("AddressText", "lea@corp.test");
        // Must be set before Enter is pressed. The search then stops in its waiting loop and
        // DiscoveryView stays up until held is cleared, instead of perhaps vanishing between two
        // polls.
        local.held = true;
        QTest::keyClick(w.Named<QLineEdit>("AddressText"), Qt::Key_Return);
        // Enter during the search starts nothing more.
        ASSERT_TRUE(w.Has("DiscoveryView"));
        EXPECT_NE(w.Named<QProgressBar>("Busy"), nullptr);
        local.held = false;
        ASSERT_TRUE(w.Settled());
        EXPECT_TRUE(w.Texts().contains(c.imap));
        EXPECT_TRUE(w.Texts().contains("SMTP · Port 587 · STARTTLS"));
        EXPECT_EQ(w.inbox->AccountFormFeature().Form().Detected->Source, DiscoverySource::Dns);
        // Compared with the expected flag rather than just expected true, so the warning must also
        // be absent when both servers are inside the domain.
        EXPECT_EQ(w.Texts().contains("Serveur hors de votre domaine"), c.outside);
        EXPECT_TRUE(w.Texts().contains(c.outside ? "Autoriser et se connecter" : "Vérifier les paramètres"));
    }
}

// Runs the different ends of a search one after another in the same window, swapping the discovery
// function for each: nothing found, no search needed, Google as the host, an exception, and a
// cancel.
TEST(AddressStep, NothingFoundOpensTheManualFormAndACancelledSearchIsIgnored) {
    Window w;
    // Nothing found.
    std::atomic<int> searches = 0;
    // An empty optional means that the search worked but found nothing. It is a different outcome
    // from an exception, which gets its own notice further down.
    w.inbox->AccountFormFeature().discovery = [&](const std::string&, bool, std::stop_token) -> std::optional<MailSettings> {
        ++searches;
        return std::nullopt;
    };
    w.AddressStep();
    w.Type("AddressText", "lea@nowhere.test");
    w.Click("Continue");
    ASSERT_TRUE(w.Settled());
    EXPECT_TRUE(w.Noticed("Aucun réglage sécurisé trouvé. Revenez en arrière pour réessayer ou saisissez les serveurs."));
    EXPECT_TRUE(w.Has("IncomingHost"));
    EXPECT_EQ(w.Named<QLineEdit>("AddressText")->text(), "lea@nowhere.test");

    // A consumer Gmail address with IMAP goes to the Google page without a search; with POP3 it is searched.
    searches = 0;
    // The counter was reset because the search above had already raised it to 1; from here 0
    // proves that the Google page opened without a search.
    w.AddressStep();
    // The capital G checks that the domain is matched without regard to case.
    w.Type("AddressText", "ada@Gmail.com");
    w.Click("Continue");
    EXPECT_TRUE(w.Shows("Gmail et Google Workspace"));
    EXPECT_TRUE(w.inbox->AccountFormFeature().Form().GoogleMode);
    EXPECT_EQ(searches, 0);
    w.AddressStep();
    w.Type("AddressText", "ada@gmail.com");
    // Index 1 selects POP3. The same address now does reach the search, which finds nothing, so
    // Settled is satisfied by the manual form and the counter stands at 1.
    w.Named<QComboBox>("Protocol")->setCurrentIndex(1);
    w.Click("Continue");
    ASSERT_TRUE(w.Settled());
    EXPECT_EQ(searches, 1);

    // A domain whose mail Google hosts leads to the Google page, not to a summary.
    w.inbox->AccountFormFeature().discovery = [](const std::string& address, bool, std::stop_token) -> std::optional<MailSettings> {
        // hosted.test says nothing about Google by itself; it is the server names in the answer
        // that send the form to the Google page. The answer must then be discarded, hence the
        // check that Detected is empty.
        return MailSettings{{"imap.gmail.com", 993, false, address}, {"smtp.gmail.com", 465, false, address},
                            DiscoverySource::Autoconfig, std::nullopt};
    };
    w.AddressStep();
    w.Type("AddressText", "lea@hosted.test");
    w.Click("Continue");
    EXPECT_TRUE(w.Shows("Gmail et Google Workspace"));
    EXPECT_FALSE(w.inbox->AccountFormFeature().Form().Detected);

    // A refused address stays on the step with the search's sentence; a failing search opens the form.
    w.inbox->AccountFormFeature().discovery = [](const std::string& address, bool, std::stop_token) -> std::optional<MailSettings> {
        // The two exception types are treated differently. An ArgumentException's own text becomes
        // the notice and the address step stays open for a correction; an IOException is replaced
        // by a general sentence and opens the manual fields.
        if (address.find('@') == std::string::npos)
            throw ArgumentException("Saisissez une adresse e-mail complète, par exemple prenom.nom@exemple.fr.");
        throw IOException();
    };
    w.AddressStep();
    w.Type("AddressText", "lea");
    w.Click("Continue");
    EXPECT_TRUE(w.Noticed("Saisissez une adresse e-mail complète, par exemple prenom.nom@exemple.fr."));
    EXPECT_TRUE(w.Has("AddressStep"));
    // Typed into the same step without reopening it, which shows that the refused address left the
    // step usable.
    w.Type("AddressText", "lea@down.test");
    w.Click("Continue");
    EXPECT_TRUE(w.Noticed("Recherche indisponible. Vérifiez le réseau ou renseignez les serveurs manuellement."));
    EXPECT_TRUE(w.Settled());

    // "Annuler" stops the search, whose late answer never reaches the form.
    std::atomic<bool> release = false, stopped = false;
    // The loop watches release and not the stop token, so this search outlives the cancel and
    // still returns a complete answer. That is the late result the form has to ignore; stopped
    // records whether the cancel had reached the token by then.
    w.inbox->AccountFormFeature().discovery = [&](const std::string& address, bool, std::stop_token stop) -> std::optional<MailSettings> {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stopped = stop.stop_requested();
        return MailSettings{{"imap.late.test", 993, false, address}, {"smtp.late.test", 465, false, address},
                            DiscoverySource::Autoconfig, std::nullopt};
    };
    w.AddressStep();
    w.Type("AddressText", "lea@late.test");
    w.Click("Continue");
    w.Click("CancelDiscovery");
    ASSERT_TRUE(w.Has("AddressStep"));
    release = true;
    // The order matters. First the pool finishes the released search, then the event loop runs
    // briefly so that a result queued for the window would be delivered. Without the second step
    // the checks below could pass merely because the late answer had not arrived yet. Waiting also
    // ends the search's use of this test's local variables.
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(w.Has("AddressStep"));
    EXPECT_FALSE(w.inbox->AccountFormFeature().Form().Detected);
    EXPECT_TRUE(w.inbox->AccountFormFeature().Form().IncomingHost.empty());
}

TEST(GooglePage, AnAppPasswordUsesGooglesOwnServers) {
    Window w;
    // The second argument opens the Google page and the third the Microsoft page; with neither
    // set, as in AddressStep, the address step opens.
    w.inbox->AccountFormFeature().SetupAccount(-1, true, false);
    w.Click("GoogleAppPassword");
    ASSERT_TRUE(w.Has("GooglePasswordPage"));
    // An incomplete address is refused on this page and leaves it open, so the next line can
    // correct it in place.
    w.Type("AddressText", "lea");
    w.Click("Continue");
    EXPECT_TRUE(w.Noticed("Adresse e-mail incorrecte."));
    w.Type("AddressText", "lea@workspace.test");
    w.Click("Continue");
    ASSERT_TRUE(w.Settled());
    // workspace.test has no visible link to Google, yet the summary shows Google's servers: they
    // follow from the page that was chosen, not from the address's domain.
    EXPECT_TRUE(w.Texts().contains("imap.gmail.com"));
    EXPECT_TRUE(w.Texts().contains("SMTP · Port 465 · TLS direct"));
    EXPECT_EQ(w.Named<QLineEdit>("Password")->placeholderText(), "Mot de passe d’application Google");
    EXPECT_FALSE(w.Texts().contains("Serveur hors de votre domaine")) << "Google's servers are no stranger's";
    // Back to the Google page from the address field's page.
    w.inbox->AccountFormFeature().SetupAccount(-1, true, false);
    w.Click("GoogleAppPassword");
    w.Click("BackToGoogle");
    EXPECT_TRUE(w.Has("GooglePage"));
}

TEST(GooglePage, TheBrowserSignInReachesTheReadyPageWithTheGrantedScopes) {
    testing::RoutedGoogleFake google;
    // The client file lies outside this test's objects, so one left over from earlier would
    // already offer ConnectGoogle and break the check below that it is absent. It is removed again
    // at the end for the same reason.
    testing::RoutedGoogleFake::RemoveClient();
    // The user allows mail and calendars, not contacts.
    google.Configure({{"withhold", {std::string(GoogleMail::kScopeContacts)}}});

    // Dovecot asks the fake whether the session's token is live and whose it is; the SMTP server takes
    // any XOAUTH2 login (the token's check is Dovecot's).
    TempDirectory conf;
    // Dovecot appends the token to tokeninfo_url, which is why the address ends with the equals
    // sign. username_attribute picks the field of the reply that has to match the login, here the
    // email. The CA line lets Dovecot verify the fake's certificate.
    std::ofstream(conf.path() / "oauth2.conf.ext")
        << "tokeninfo_url = https://127.0.0.1:" << google.Port() << "/oauth2/v3/tokeninfo?access_token=\n"
        << "username_attribute = email\n"
        << "tls_ca_cert_file = " << google.Authority().AuthorityPem().string() << "\n";
    // Dovecot's processes can run as another user, who needs read and search permission on the
    // folder to reach the file in it.
    fs::permissions(conf.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // One certificate serves both mail servers and bears Google's host names, since the client
    // connects by those names even though the connections end on loopback.
    const auto certificate = MailPeers::Get().Authority.Issue("gmail", {"DNS:imap.gmail.com", "DNS:smtp.gmail.com"});
    // The password entry only makes the user known; the session logs in through the oauth2 passdb,
    // which is limited to the two token mechanisms.
    testing::DovecotPeer dovecot(certificate, {{"ada@gmail.com", "unused-password"}},
                                 "auth_mechanisms = plain login xoauth2 oauthbearer\n"
                                 "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " +
                                     (conf.path() / "oauth2.conf.ext").string() + "\n}\n");
    // Commands without a rule get the Unknown reply, 250 ok, so the script only lists those whose
    // answer matters. The server speaks TLS at once, matching port 465.
    testing::ScriptedServer smtp({.Greeting = "220 smtp.gmail.com ready\r\n",
                                  .Rules = {{"EHLO", "250-smtp.gmail.com\r\n250 AUTH XOAUTH2\r\n"},
                                            {"AUTH XOAUTH2", "235 accepted\r\n"},
                                            {"QUIT", "221 bye\r\n{close}"}},
                                  .Unknown = "250 ok\r\n",
                                  .Tls = certificate});
    // The application keeps asking for Google's names and standard ports, and the routes lead them
    // to the peers' loopback ports. They are set through static functions and so outlast the
    // window, hence the calls with port 0 at the end.
    TlsTrust::RouteForTests("imap.gmail.com", 993, dovecot.ImapsPort());
    TlsTrust::RouteForTests("smtp.gmail.com", 465, smtp.Port());

    Window w;
    auto user = std::make_shared<testing::FollowingBrowser>();
    // The test keeps its own share of the browser so that it can count the opened pages
    // afterwards.
    w.inbox->SignIn().browser = user;
    w.inbox->AccountFormFeature().SetupAccount(-1, true, false);
    ASSERT_TRUE(w.Shows("Gmail et Google Workspace"));
    // Without the client file only the import and the app password are offered.
    EXPECT_EQ(w.Named("ConnectGoogle"), nullptr);
    TempDirectory chosen;
    WriteAllText(chosen.path() / "client_secret.json", google.ClientFile());
    // Replaces the file dialog. The expectations check what the user would be shown, and the
    // returned path stands for the chosen file.
    w.inbox->SignIn().filePicker = [&](const QString& title, const QString& type, const QString& pattern) {
        EXPECT_EQ(title, "Client OAuth Google de bureau");
        EXPECT_EQ(type, "Configuration Google");
        EXPECT_EQ(pattern, "*.json");
        return std::optional(chosen.path() / "client_secret.json");
    };
    w.Click("ImportGoogle");
    EXPECT_TRUE(w.Noticed("Connexion Google configurée sur ce PC."));
    w.Click("ConnectGoogle");
    EXPECT_TRUE(w.Has("SignInWaiting"));
    // The longer limit covers the whole chain that follows the click: the browser's redirect, the
    // token exchange and the logins at the IMAP and SMTP servers. The page changes by itself when
    // they succeed.
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Page() == kCustomise; }, 60'000));
    EXPECT_EQ(user->Opened().size(), 1u);

    const AccountForm& f = w.inbox->AccountFormFeature().Form();
    EXPECT_EQ(f.AddressText, "ada@gmail.com");
    EXPECT_EQ(f.AccountName, "ada");
    EXPECT_TRUE(f.SavePassword);
    ASSERT_TRUE(f.VerifiedSecret && f.VerifiedSecret->Google);
    // The withheld service still has an entry, switched off and with its reason, instead of being
    // left out. Both keys must exist for the at() calls below, which throw otherwise.
    ASSERT_EQ(f.ServiceChoices.size(), 2u);
    const ServiceEntry& contacts = f.ServiceChoices.at(ServiceKind::Contacts);
    const ServiceEntry& calendar = f.ServiceChoices.at(ServiceKind::Calendar);
    EXPECT_FALSE(contacts.Available || contacts.Enabled);
    EXPECT_EQ(contacts.Status, "Accès non accordé");
    EXPECT_TRUE(calendar.Available && calendar.Enabled);
    EXPECT_EQ(calendar.Status, "Autorisé");
    bool authenticated = false;
    // The scripted server accepts any login, so its recorded lines are the evidence that one took
    // place. The trailing space in the prefix requires something after the mechanism name, that
    // is, a token sent with the command.
    for (const std::string& line : smtp.Lines()) authenticated |= line.starts_with("AUTH XOAUTH2 ");
    EXPECT_TRUE(authenticated);

    // Stored, the account checks its mail with the session; reconnecting it with another Google identity
    // is refused, naming the stored address, and the stored account stays as it was.
    w.Click("Ouvrir ma boîte");
    // Waits for the first mail check to end before going on, so that the profile is copied in a
    // settled state and the identity change below does not fall into a check still under way.
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->StoreBound() && w.inbox->CheckFeature().ChecksEnded() >= 1; }, 60'000));
    // A copy by value, compared with the live account after the refused reconnection.
    const Profile stored = w.inbox->Accounts().at(0);
    google.Configure({{"email", "bob@gmail.com"}});
    w.inbox->AccountFormFeature().SetupAccount(0);
    w.Click("ConnectGoogle");
    EXPECT_TRUE(w.Noticed("Sélectionnez le compte Google correspondant à ada@gmail.com."));
    // The attempt has to be over before the accounts are compared; otherwise equality might only
    // mean that nothing had been written so far.
    EXPECT_TRUE(WaitUntil([&] { return !w.inbox->AccountFormFeature().Form().Verifying; }));
    EXPECT_EQ(w.inbox->Accounts().at(0), stored);

    // Tokens that are spent as soon as they are issued: the mail server refuses the login.
    google.Configure({{"email", "carol@gmail.com"}, {"expires_in", 0}});
    // Leaves the form of account 0 first. Both forms use kConnection, so the wait below also asks
    // for a negative AccountIndex; without that, the click could land on the old page.
    w.inbox->Go(kProviders);
    w.inbox->AccountFormFeature().SetupAccount(-1, true, false);
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Page() == kConnection && w.inbox->AccountFormFeature().Form().AccountIndex < 0; }));
    w.Click("ConnectGoogle");
    // The sign-in itself goes through here. With a lifetime of 0 seconds the token is no longer
    // live when Dovecot asks about it, so this notice stems from the refused mail login.
    EXPECT_TRUE(w.Noticed("Google a refusé l’accès. Autorisez Gmail et vérifiez les règles IMAP de votre "
                          "organisation."));
    EXPECT_TRUE(WaitUntil([&] { return !w.inbox->AccountFormFeature().Form().Verifying; }));
    EXPECT_EQ(w.inbox->Accounts().size(), 1u);

    TlsTrust::RouteForTests("imap.gmail.com", 993, 0);
    TlsTrust::RouteForTests("smtp.gmail.com", 465, 0);
    testing::RoutedGoogleFake::RemoveClient();
}

TEST(MicrosoftPage, TheNoteSaysWhatIsMissing) {
    // The hook is shared by the whole process, so its earlier value is kept and put back at the
    // end.
    const auto previous = MicrosoftSignInHook::Get();
    const char* variable = MicrosoftMail::kClientIdVariable.data();
    struct Case {
        const char* what;
        bool client;
        const char* id;
        const char* note;
    };
    // Each failing case lacks one thing only. The first has a usable id but no client; the next
    // two have the client but no id, or one made up of zeros, which is well formed and still
    // counts as not configured. A null note means that the buttons are expected.
    const Case cases[] = {
        {"no desktop sign-in client", false, "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
         "La connexion Microsoft est disponible sur ordinateur uniquement."},
        {"no application id", true, nullptr,
         "La connexion Microsoft n’est pas configurée dans cette version de Tarnwick."},
        {"an application id of zeros", true, "00000000-0000-0000-0000-000000000000",
         "La connexion Microsoft n’est pas configurée dans cette version de Tarnwick."},
        {"everything there", true, "3f2504e0-4f89-41d3-9a0c-0305e82c3301", nullptr},
    };
    Window w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Client and variable are set before the page is opened, so that it is built from this
        // case's values.
        MicrosoftSignInHook::Set(c.client ? std::make_shared<MicrosoftDesktopClient>() : nullptr);
        // A null id removes the variable altogether, rather than setting it to an empty value. The
        // final 1 lets setenv overwrite what the previous case left.
        if (c.id) ::setenv(variable, c.id, 1);
        else ::unsetenv(variable);
        // Goes away from the Microsoft page first; otherwise the wait below could be met by the
        // page of the previous case, with its old note.
        w.inbox->Go(kProviders);
        w.inbox->AccountFormFeature().SetupAccount(-1, false, true);
        ASSERT_TRUE(WaitUntil([&] { return w.inbox->Page() == kConnection && w.Named("MicrosoftPage"); }));
        EXPECT_TRUE(w.Texts().contains("Outlook.com · Microsoft 365"));
        if (c.note) {
            EXPECT_TRUE(w.Texts().contains(c.note));
            EXPECT_EQ(w.Named("ConnectMicrosoft365"), nullptr) << "only the note, no button";
        } else {
            // The key store peer is there: both kinds of account are offered.
            EXPECT_NE(w.Named("ConnectMicrosoft365"), nullptr);
            EXPECT_NE(w.Named("ConnectMicrosoftPersonal"), nullptr);
        }
    }
    ::unsetenv(variable);
    MicrosoftSignInHook::Set(previous);
}

TEST(MicrosoftPage, AWorkAccountSignsInAndTestsItsServersWithTheSession) {
    constexpr const char* kAnne = "anne@contoso.example";
    const testing::TestCa& ca = MailPeers::Get().Authority;
    // The certificate needs both names because the fake is reached in two ways: the application
    // uses the host name, routed to loopback, while Dovecot's introspection address contains
    // 127.0.0.1.
    testing::MicrosoftIdentityFake identity(
        ca.Issue("identity", {std::string("DNS:") + testing::MicrosoftIdentityFake::kHost, "IP:127.0.0.1"}));
    // Dovecot asks the platform whether the session's token is live and whose it is.
    const auto conf = identity.Server().Root() / "dovecot-oauth2.conf.ext";
    // Dovecot posts the token to the introspection address and accepts it only if the reply's
    // active field is true; the email field supplies the user name. As the stream is a temporary,
    // the file is complete before Dovecot starts.
    std::ofstream(conf) << "introspection_mode = post\nintrospection_url = https://127.0.0.1:" << identity.Port()
                        << "/introspect\nforce_introspection = yes\nusername_attribute = email\n"
                           "active_attribute = active\nactive_value = true\ntls_ca_cert_file = "
                        << ca.AuthorityPem().string() << "\n";
    const auto certificate = ca.Issue("outlook", {"DNS:outlook.office365.com", "DNS:smtp.office365.com"});
    testing::DovecotPeer dovecot(certificate, {{kAnne, "not-the-token"}},
                                 "auth_mechanisms = plain xoauth2 oauthbearer\n"
                                 "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " +
                                     conf.string() + "\n}\n");
    testing::ScriptedServer smtp({.Greeting = "220 smtp.office365.com ready\r\n",
                                  .Rules = {{"EHLO", "250-smtp.office365.com\r\n250 AUTH XOAUTH2\r\n"},
                                            {"AUTH XOAUTH2", "235 accepted\r\n"},
                                            {"QUIT", "221 bye\r\n{close}"}},
                                  .Unknown = "250 ok\r\n",
                                  .Tls = certificate});
    TlsTrust::RouteForTests("outlook.office365.com", 993, dovecot.ImapsPort());
    TlsTrust::RouteForTests("smtp.office365.com", 465, smtp.Port());
    // Two separate sets of overrides are needed: TlsTrust routes the mail connections,
    // ProviderHttp the HTTPS requests of the sign-in. Both are undone at the end of the test.
    ProviderHttp::TrustForTests(ca.AuthorityPem());
    ProviderHttp::RouteForTests(testing::MicrosoftIdentityFake::kHost, 443, identity.Port());
    ::setenv(MicrosoftMail::kClientIdVariable.data(), "3f2504e0-4f89-41d3-9a0c-0305e82c3301", 1);
    testing::FollowingBrowser browser;
    const auto previous = MicrosoftSignInHook::Get();
    MicrosoftSignInHook::Set(std::make_shared<MicrosoftDesktopClient>(browser));
    identity.AddUser(kAnne, "00000000-0000-0000-aaaa-000000000001", "9188040d-6c67-4c5b-b112-36a304b66dad");
    // Chooses who signs in at the next authorization; an empty name, used further down, makes it
    // fail.
    identity.NextUser(kAnne);

    Window w;
    // The scripted SMTP server speaks TLS from the first byte: the test reaches it on 465, the account
    // keeps Microsoft's submission port.
    // The session is asked for the account's own tokens, as the window's transports ask.
    struct AccountTokens : SessionTokens {
        Profile account;
        ProviderTokens window;
        std::string Google(GoogleSession& session, std::stop_token stop) override {
            return window.Google(session, stop);
        }
        std::string Microsoft(MicrosoftSession& session, const Profile&, std::stop_token stop) override {
            return window.Microsoft(session, account, stop);
        }
    };
    std::vector<Profile> tested;
    // Takes the place of the inbox's own way of making the transport for a server test. It records
    // the account it was given, then changes only the outgoing port and TLS mode on a copy, so the
    // profile that the form keeps stays untouched.
    w.inbox->checkTransportFactory = [&](const Profile& account, const AccountSecret& secret) {
        tested.push_back(account);
        Profile direct = account;
        direct.Outgoing.Port = 465;
        direct.Outgoing.StartTls = false;
        auto tokens = std::make_shared<AccountTokens>();
        tokens->account = account;
        return std::make_unique<MailTransport>(direct, secret, tokens);
    };
    w.inbox->AccountFormFeature().SetupAccount(-1, false, true);
    w.Click("ConnectMicrosoft365");
    EXPECT_TRUE(w.Has("SignInWaiting"));
    // Also ends when Verifying falls back to false, so a failed sign-in is reported at once
    // instead of using up the minute. The SignInWaiting check above comes first, so that the
    // attempt has visibly begun before its end is awaited.
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Page() == kCustomise || !w.inbox->AccountFormFeature().Form().Verifying; }, 60'000));
    // A successful sign-in leaves no notice. Each one present is reported with its caption, so the
    // reason for a failure is printed before the page check ends the test.
    for (const NoticeRef& notice : w.inbox->NoticesFeature().Notices()) ADD_FAILURE() << notice->Caption;
    ASSERT_EQ(w.inbox->Page(), kCustomise);
    const AccountForm& f = w.inbox->AccountFormFeature().Form();
    EXPECT_EQ(f.AddressText, kAnne);
    EXPECT_EQ(f.AccountName, "anne");
    ASSERT_TRUE(f.VerifiedProfile && f.VerifiedSecret && f.VerifiedSecret->Microsoft);
    // Would fail if the switch to port 465 had found its way from the test's transport into the
    // account.
    EXPECT_TRUE(MicrosoftMail::Matches(*f.VerifiedProfile)) << "the preset account is what is kept";
    EXPECT_TRUE(f.ServiceChoices.empty()) << "contacts and calendar are chosen in the account settings";
    // Exactly one transport was requested, so the servers were tested once for this sign-in.
    ASSERT_EQ(tested.size(), 1u);
    bool authenticated = false;
    for (const std::string& line : smtp.Lines()) authenticated |= line.starts_with("AUTH XOAUTH2 ");
    EXPECT_TRUE(authenticated);

    // Refused in the browser: the notice, and the page again.
    identity.NextUser("");
    w.inbox->AccountFormFeature().SetupAccount(-1, false, true);
    w.Click("ConnectMicrosoft365");
    EXPECT_TRUE(w.Noticed("Connexion Microsoft impossible. Vérifiez le compte sélectionné et les autorisations IMAP "
                          "et SMTP AUTH."));
    // The button is awaited because the waiting view replaces the page during the attempt; its
    // return means that the user can try again.
    EXPECT_TRUE(w.Has("ConnectMicrosoft365"));

    MicrosoftSignInHook::Set(previous);
    ::unsetenv(MicrosoftMail::kClientIdVariable.data());
    ProviderHttp::RouteForTests(testing::MicrosoftIdentityFake::kHost, 443, 0);
    ProviderHttp::TrustForTests({});
    TlsTrust::RouteForTests("outlook.office365.com", 993, 0);
    TlsTrust::RouteForTests("smtp.office365.com", 465, 0);
}

// Pictures of the address step and the provider pages for review, when asked for
// (TARNWICK_ONBOARDING_SHOTS names a folder).
TEST(ProviderPages, Pictures) {
    const char* folder = std::getenv("TARNWICK_ONBOARDING_SHOTS");
    if (folder == nullptr) GTEST_SKIP() << "set TARNWICK_ONBOARDING_SHOTS to a folder";
    const auto previous = MicrosoftSignInHook::Get();
    MicrosoftSignInHook::Set(std::make_shared<MicrosoftDesktopClient>());
    ::setenv(MicrosoftMail::kClientIdVariable.data(), "3f2504e0-4f89-41d3-9a0c-0305e82c3301", 1);
    // Four rounds, two themes by two window sizes, each with a new window. The name joins theme
    // and width: dark at 390 by 844 gives dark-390, and the first picture is saved as
    // p1-address-dark-390.png.
    for (const bool dark : {false, true})
        for (const QSize size : {QSize(1360, 900), QSize(390, 844)}) {
            const QString name = QString("%1-%2").arg(dark ? "dark" : "light").arg(size.width());
            Window w({dark ? "--dark" : "--light"}, size);
            // Lets the event loop run for 150 ms so that pending layout and painting are done,
            // then renders the inbox into an image of its own size. The ASSERT leaves only this
            // lambda, so a picture that cannot be saved is recorded as a failure and the remaining
            // ones are still taken.
            const auto shoot = [&](const QString& page) {
                QTest::qWait(150);
                QImage picture(w.inbox->size(), QImage::Format_ARGB32_Premultiplied);
                picture.fill(Qt::transparent);
                w.inbox->render(&picture);
                ASSERT_TRUE(picture.save(QString(folder) + "/p" + page + "-" + name + ".png"));
            };
            std::atomic<bool> release = false;
            // Held back until release is set, so that the searching view can be pictured. The
            // answer is chosen to fill the summary: servers outside corp.test bring up the domain
            // warning, and the outgoing login lea differs from the address, so it is not stored
            // empty.
            w.inbox->AccountFormFeature().discovery = [&](const std::string& address, bool, std::stop_token) -> std::optional<MailSettings> {
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return MailSettings{{"imap.mailhost.test", 993, false, address},
                                    {"smtp.mailhost.test", 587, true, "lea"}, DiscoverySource::Dns, std::nullopt};
            };
            w.AddressStep();
            w.Type("AddressText", "lea@corp.test");
            shoot("1-address");
            w.Click("Continue");
            ASSERT_TRUE(w.Has("DiscoveryView"));
            shoot("2-searching");
            release = true;
            ASSERT_TRUE(w.Settled());
            shoot("3-detected");
            w.inbox->AccountFormFeature().SetupAccount(-1, true, false);
            // Waits for the import button too, since this picture shows the page without a client
            // file.
            ASSERT_TRUE(WaitUntil([&] { return w.Named("GooglePage") && w.Named("ImportGoogle"); }));
            shoot("4-google-import");
            // An empty JSON object is enough for the page to offer ConnectGoogle, as no sign-in is
            // started here. The file is written behind the page's back, so Draw is called to make
            // it look again.
            WriteAllText(GoogleSignIn::ClientFile(), "{}");
            w.inbox->Draw();
            ASSERT_TRUE(w.Has("ConnectGoogle"));
            shoot("5-google");
            // Set by hand to show the waiting view without a real sign-in. It is cleared again
            // before the next picture, so that the page's buttons come back.
            w.inbox->AccountFormFeature().Form().Verifying = true;
            w.inbox->Draw();
            ASSERT_TRUE(w.Has("SignInWaiting"));
            shoot("6-google-waiting");
            w.inbox->AccountFormFeature().Form().Verifying = false;
            // Removed so that the next window starts without a client file again, as the import
            // picture needs.
            fs::remove(GoogleSignIn::ClientFile());
            w.inbox->Draw();
            w.Click("GoogleAppPassword");
            ASSERT_TRUE(w.Has("GooglePasswordPage"));
            shoot("7-app-password");
            w.inbox->AccountFormFeature().SetupAccount(-1, false, true);
            ASSERT_TRUE(WaitUntil([&] { return w.Named("ConnectMicrosoft365") != nullptr; }));
            shoot("8-microsoft");
        }
    ::unsetenv(MicrosoftMail::kClientIdVariable.data());
    MicrosoftSignInHook::Set(previous);
}

}  // namespace
}  // namespace tarnwick
