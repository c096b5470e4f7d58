// The account form's rules without a window: how the pickers reset the ports, when one password serves
// both servers, what the main button refuses before any network work, and the account colours.
#include <gtest/gtest.h>

#include "onboarding/AccountForm.h"
#include "onboarding/AccountPalette.h"

namespace tarnwick {
namespace {

TEST(AccountForm, PickersResetThePortsOfTheirRow) {
    struct Case {
        const char* what;
        bool pop, incomingStartTls, outgoingStartTls;
        std::function<void(AccountForm&)> pick;
        const char *incoming, *outgoing;
    };
    const Case cases[] = {
        {"IMAP to POP3 with direct TLS", false, false, false, [](AccountForm& f) { f.PickProtocol(true); }, "995", "1"},
        {"IMAP to POP3 with STARTTLS", false, true, false, [](AccountForm& f) { f.PickProtocol(true); }, "110", "1"},
        {"POP3 to IMAP with STARTTLS", true, true, false, [](AccountForm& f) { f.PickProtocol(false); }, "143", "1"},
        {"POP3 to IMAP with direct TLS", true, false, false, [](AccountForm& f) { f.PickProtocol(false); }, "993", "1"},
        {"IMAP row to STARTTLS", false, false, false, [](AccountForm& f) { f.PickIncomingTls(true); }, "143", "1"},
        {"IMAP row to direct TLS", false, true, false, [](AccountForm& f) { f.PickIncomingTls(false); }, "993", "1"},
        {"POP3 row to STARTTLS", true, false, false, [](AccountForm& f) { f.PickIncomingTls(true); }, "110", "1"},
        {"POP3 row to direct TLS", true, true, false, [](AccountForm& f) { f.PickIncomingTls(false); }, "995", "1"},
        {"SMTP row to STARTTLS", false, false, false, [](AccountForm& f) { f.PickOutgoingTls(true); }, "1", "587"},
        {"SMTP row to direct TLS", false, false, true, [](AccountForm& f) { f.PickOutgoingTls(false); }, "1", "465"},
    };
    for (const Case& c : cases) {
        AccountForm f;
        f.UsePop = c.pop;
        f.IncomingStartTls = c.incomingStartTls;
        f.OutgoingStartTls = c.outgoingStartTls;
        // Ports the user typed are overwritten on their own row only.
        f.IncomingPort = f.OutgoingPort = "1";
        c.pick(f);
        EXPECT_EQ(f.IncomingPort, c.incoming) << c.what;
        EXPECT_EQ(f.OutgoingPort, c.outgoing) << c.what;
    }
}

TEST(AccountForm, OnePasswordServesBothServersOnlyWhenTheyAgree) {
    const AccountSecret same(nullptr, nullptr, "pw", "pw"), different(nullptr, nullptr, "pw", "other");
    struct Case {
        const char* what;
        bool detected, editDetected;
        int index;
        const char *outgoingHost, *outgoingLogin;
        const AccountSecret* stored;
        bool starts;
    };
    const Case cases[] = {
        {"detected, one host and login", true, false, -1, "mail.example.test", "", nullptr, true},
        {"detected, settings edited by hand", true, true, -1, "mail.example.test", "", nullptr, false},
        {"detected, other outgoing host", true, false, -1, "smtp.example.test", "", nullptr, false},
        {"detected, other outgoing login", true, false, -1, "mail.example.test", "bob", nullptr, false},
        {"manual new account", false, false, -1, "mail.example.test", "", nullptr, false},
        {"stored account with one password", false, false, 0, "mail.example.test", "", &same, true},
        {"stored account with two passwords", false, false, 0, "mail.example.test", "", &different, false},
        {"stored account without credentials", false, false, 0, "mail.example.test", "", nullptr, false},
    };
    for (const Case& c : cases) {
        AccountForm f;
        f.AccountIndex = c.index;
        f.IncomingHost = "mail.example.test";
        f.OutgoingHost = c.outgoingHost;
        f.OutgoingLogin = c.outgoingLogin;
        if (c.detected) f.Detected = MailSettings{};
        f.EditDetected = c.editDetected;
        EXPECT_EQ(f.SamePasswordStarts(c.stored), c.starts) << c.what;
    }
}

TEST(AccountForm, PortsParseAsTypedIntegers) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> port;
    };
    for (const Case c : {Case{"993", 993}, {" 993 ", 993}, {"+587", 587}, {"-1", -1}, {"\t143\n", 143}, {"", {}},
                         {"99 3", {}}, {"993a", {}}, {"0x3E1", {}}, {"+-5", {}}, {"2147483648", {}},
                         {"-2147483648", INT32_MIN}, {"Port", {}}})
        EXPECT_EQ(AccountForm::ParsePort(c.text), c.port) << '"' << c.text << '"';
}

AccountForm Filled() {
    AccountForm f;
    f.AddressText = "lea@example.test";
    f.IncomingHost = "imap.example.test";
    f.OutgoingHost = "smtp.example.test";
    f.IncomingPort = "993";
    f.OutgoingPort = "465";
    return f;
}

TEST(AccountForm, TheCheckIsRefusedBeforeAnyNetworkWork) {
    Profile stored;
    stored.Address = "LEA@example.test";
    struct Case {
        const char* what;
        std::function<void(AccountForm&)> change;
        const char *password, *sending;
        bool same;
        std::vector<Profile> accounts;
        const char* notice;
    };
    const Case cases[] = {
        {"port not a number", [](AccountForm& f) { f.OutgoingPort = "SMTP"; }, "pw", "pw", false, {},
         "Renseignez les ports et les mots de passe des deux serveurs."},
        {"empty sending password", {}, "pw", "", false, {},
         "Renseignez les ports et les mots de passe des deux serveurs."},
        {"detected, one password asked and missing", [](AccountForm& f) { f.Detected = MailSettings{}; }, "", "",
         true, {}, "Saisissez votre mot de passe."},
        {"detected, two passwords asked", [](AccountForm& f) { f.Detected = MailSettings{}; }, "pw", "", false, {},
         "Saisissez les deux mots de passe."},
        {"detected but edited by hand",
         [](AccountForm& f) {
             f.Detected = MailSettings{};
             f.EditDetected = true;
         },
         "", "", true, {}, "Renseignez les ports et les mots de passe des deux serveurs."},
        {"address refused", [](AccountForm& f) { f.AddressText = "lea at example"; }, "pw", "pw", false, {},
         "Adresse e-mail incorrecte."},
        {"port out of range", [](AccountForm& f) { f.IncomingPort = "70000"; }, "pw", "pw", false, {},
         "Vérifiez le serveur, le port et l’identifiant."},
        {"host refused", [](AccountForm& f) { f.OutgoingHost = "smtp example"; }, "pw", "pw", false, {},
         "Vérifiez le serveur, le port et l’identifiant."},
        {"address already stored, other letter case", {}, "pw", "pw", false, {stored},
         "Adresse déjà configurée. Ouvrez État des comptes pour la reconnecter."},
    };
    for (const Case& c : cases) {
        AccountForm f = Filled();
        if (c.change) c.change(f);
        const auto result = f.PrepareCheck(c.password, c.sending, c.same, c.accounts);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.what;
        EXPECT_EQ(std::get<std::string>(result), c.notice) << c.what;
    }
    // A stored account re-tested is not a duplicate of itself.
    AccountForm edited = Filled();
    edited.AccountIndex = 0;
    EXPECT_TRUE(std::holds_alternative<AccountForm::Check>(edited.PrepareCheck("pw", "pw", false, {stored})));
}

TEST(AccountForm, TheCheckBuildsTheProfileAndCredentials) {
    AccountForm f = Filled();
    f.UsePop = true;
    f.IncomingPort = " 995 ";
    f.OutgoingStartTls = true;
    f.OutgoingPort = "587";
    f.OutgoingLogin = "lea-smtp";
    auto result = f.PrepareCheck("incoming", "ignored", true, {});
    ASSERT_TRUE(std::holds_alternative<AccountForm::Check>(result));
    const auto& check = std::get<AccountForm::Check>(result);
    EXPECT_EQ(check.Account.Address, "lea@example.test");
    EXPECT_TRUE(check.Account.Pop);
    EXPECT_EQ(check.Account.Incoming, (Endpoint{"imap.example.test", 995, false, "lea@example.test"}))
        << "an empty login is the address";
    EXPECT_EQ(check.Account.Outgoing, (Endpoint{"smtp.example.test", 587, true, "lea-smtp"}));
    EXPECT_EQ(check.Account.Label, "lea@example.test");
    EXPECT_EQ(check.Account.Color, "#2563EB");
    EXPECT_EQ(check.Secret.IncomingSecret, "incoming");
    EXPECT_EQ(check.Secret.OutgoingSecret, "incoming") << "the same password serves the sending server";

    // A Google app password typed in groups is tested joined, unless the servers were edited by hand.
    for (const bool edited : {false, true}) {
        AccountForm google = Filled();
        google.GoogleAppPassword = true;
        google.EditDetected = edited;
        auto joined = google.PrepareCheck("abcd efgh ijkl mnop", "", true, {});
        ASSERT_TRUE(std::holds_alternative<AccountForm::Check>(joined));
        EXPECT_EQ(std::get<AccountForm::Check>(joined).Secret.IncomingSecret,
                  edited ? "abcd efgh ijkl mnop" : "abcdefghijklmnop");
    }
    EXPECT_EQ(Filled().SuggestedName(), "lea");
}

TEST(AccountPalette, InkStaysReadableOnEveryColour) {
    struct Case {
        const char *color, *ink;
    };
    for (const Case c : {Case{"#F97316", "#000000"}, {"#2563EB", "#FFFFFF"}, {"#6961C5", "#FFFFFF"},
                         {"#38BDF8", "#000000"}, {"#CC4777", "#000000"}, {"#BA2034", "#FFFFFF"},
                         {"#FFFFFF", "#000000"}, {"#000000", "#FFFFFF"},
                         // Luminance 0.1778 and 0.1811, either side of the threshold.
                         {"#757575", "#FFFFFF"}, {"#767676", "#000000"},
                         {"#00F97316", "#000000"}})  // alpha first, ignored
        EXPECT_EQ(AccountPalette::SwatchInk(c.color), c.ink) << c.color;
}

TEST(AccountPalette, NewAccountsTakeThePaletteInTurn) {
    struct Case {
        std::size_t stored;
        const char* tone;
    };
    for (const Case c : {Case{0, "#2563EB"}, {1, "#6961C5"}, {3, "#F97316"}, {5, "#BA2034"}, {6, "#2563EB"},
                         {13, "#6961C5"}})
        EXPECT_EQ(AccountPalette::ToneFor(c.stored), c.tone) << c.stored;
}

TEST(AccountPalette, SwatchesShowTheStoredColourAndTheSelection) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        const char* tone;
        std::size_t count;
        int selected;  // index among the swatches, -1 none
    };
    const Case cases[] = {
        {"new account", std::nullopt, "#F97316", 6, 3},
        {"stored colour outside the palette", "#0E7490", "#0E7490", 7, 6},
        {"stored palette colour in lower case", "#2563eb", "#2563eb", 6, 0},
        {"stored colour that cannot be drawn", "blue", "blue", 6, -1},
        {"stored colour without its sign", "0E7490", "0E7490", 6, -1},
    };
    for (const Case& c : cases) {
        const auto swatches = AccountPalette::Swatches(c.stored, c.tone);
        ASSERT_EQ(swatches.size(), c.count) << c.what;
        for (std::size_t i = 0; i < swatches.size(); ++i)
            EXPECT_EQ(swatches[i].Selected, static_cast<int>(i) == c.selected) << c.what << " " << i;
        EXPECT_EQ(swatches[2].Name, "Bleu") << "the third swatch is blue too";
        if (c.count == 7) {
            EXPECT_EQ(swatches[6].Name, "Couleur") << c.what;
        }
    }
}

}  // namespace
}  // namespace tarnwick

namespace tarnwick {
namespace {

TEST(AccountForm, ServersOutsideTheTypedDomainNeedAnExplicitYes) {
    struct Case {
        const char* what;
        const char* address;
        DiscoverySource source;
        const char *incoming, *outgoing, *login;
        bool appPassword, outside;
    };
    const Case cases[] = {
        {"both under the domain", "lea@corp.test", DiscoverySource::Dns, "imap.corp.test", "smtp.corp.test",
         "lea@corp.test", false, false},
        {"the domain itself, other letter case", "lea@Corp.Test", DiscoverySource::Dns, "corp.test", "SMTP.corp.test",
         "lea@corp.test", false, false},
        {"a host that only ends like the domain", "lea@corp.test", DiscoverySource::Dns, "imap.evilcorp.test",
         "smtp.corp.test", "lea@corp.test", false, true},
        {"the outgoing server elsewhere", "lea@corp.test", DiscoverySource::Dns, "imap.corp.test",
         "smtp.mailhost.test", "lea@corp.test", false, true},
        // The records' login names the other domain: it proves nothing, the typed address decides.
        {"a login under the servers' domain", "lea@corp.test", DiscoverySource::Dns, "imap.evil.test",
         "smtp.evil.test", "lea@evil.test", false, true},
        {"dots around the typed domain", "lea@.corp.test.", DiscoverySource::Dns, "imap.corp.test", "smtp.corp.test",
         "lea@corp.test", false, false},
        {"an international domain in its ASCII form", "lea@bücher.test", DiscoverySource::Dns,
         "imap.xn--bcher-kva.test", "smtp.xn--bcher-kva.test", "lea@bücher.test", false, false},
        {"an autoconfig file is the domain's own word", "lea@corp.test", DiscoverySource::Autoconfig,
         "imap.mailhost.test", "smtp.mailhost.test", "lea@corp.test", false, false},
        {"Google's servers for an app password", "lea@corp.test", DiscoverySource::Dns, "imap.gmail.com",
         "smtp.gmail.com", "lea@corp.test", true, false},
    };
    for (const Case& c : cases) {
        AccountForm f;
        f.AddressText = c.address;
        f.GoogleAppPassword = c.appPassword;
        f.Detected = MailSettings{{c.incoming, 993, false, c.login}, {c.outgoing, 465, false, c.login}, c.source,
                                  std::nullopt};
        EXPECT_EQ(f.ExternalDnsServer(), c.outside) << c.what;
    }
    AccountForm none;
    none.AddressText = "lea@corp.test";
    EXPECT_FALSE(none.ExternalDnsServer()) << "nothing detected";
}

TEST(AccountForm, DetectedServersFillTheFieldsAndGoingBackClearsThem) {
    AccountForm f;
    f.AddressText = "lea@corp.test";
    f.UsePop = true;
    f.TakeDetected(MailSettings{{"pop.corp.test", 995, false, "lea@corp.test"},
                                {"smtp.corp.test", 587, true, "lea"},
                                DiscoverySource::Autoconfig,
                                std::nullopt});
    EXPECT_FALSE(f.AddressPending);
    EXPECT_EQ(f.IncomingHost, "pop.corp.test");
    EXPECT_EQ(f.IncomingPort, "995");
    EXPECT_EQ(f.IncomingLogin, "") << "the address is the login";
    EXPECT_EQ(f.OutgoingPort, "587");
    EXPECT_TRUE(f.OutgoingStartTls);
    EXPECT_EQ(f.OutgoingLogin, "lea");
    f.EditDetected = true;
    f.ResetToAddress(true);
    EXPECT_TRUE(f.AddressPending && f.SavePassword);
    EXPECT_FALSE(f.EditDetected || f.Detected || f.OutgoingStartTls);
    EXPECT_TRUE(f.IncomingHost.empty() && f.OutgoingHost.empty() && f.OutgoingLogin.empty());
    EXPECT_EQ(f.IncomingPort, "995");
    EXPECT_EQ(f.OutgoingPort, "465");
    EXPECT_EQ(f.AddressText, "lea@corp.test");
    EXPECT_TRUE(f.UsePop);
}

}  // namespace
}  // namespace tarnwick
