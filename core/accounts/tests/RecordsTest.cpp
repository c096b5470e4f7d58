#include <gtest/gtest.h>

#include "accounts/Profile.h"
#include "base/Errors.h"

namespace tarnwick {
namespace {

Endpoint Good() { return {"imap.example.test", 993, false, "alice"}; }

TEST(Endpoint, Validation) {
    struct Case {
        Endpoint e;
        bool valid;
    };
    const Case cases[] = {
        {Good(), true},
        {{"imap.example.test", 1, true, "a"}, true},
        {{"imap.example.test", 65535, false, "a"}, true},
        {{"127.0.0.1", 143, true, "a"}, true},
        {{"::1", 143, true, "a"}, true},
        {{"[::1]", 143, true, "a"}, true},
        {{"mail_server.example", 143, true, "a"}, true},
        {{"imap.example.test", 0, false, "a"}, false},
        {{"imap.example.test", 65536, false, "a"}, false},
        {{"imap.example.test", 993, false, "   "}, false},
        {{"imap.example.test", 993, false, ""}, false},
        {{"imap.example.test", 993, false, "al\tice"}, false},
        {{"imap.example.test", 993, false, "alice\n"}, false},
        {{"imap.exa\tmple.test", 993, false, "a"}, false},
        {{"imap example.test", 993, false, "a"}, false},
        {{"", 993, false, "a"}, false},
        {{"-bad.example", 993, false, "a"}, false},
        {{"a..b", 993, false, "a"}, false},
    };
    for (const auto& c : cases) {
        if (c.valid) {
            EXPECT_NO_THROW(c.e.Validate()) << c.e.ToString();
        } else {
            try {
                c.e.Validate();
                ADD_FAILURE() << "accepted " << c.e.ToString();
            } catch (const ArgumentException& ex) {
                EXPECT_EQ(ex.Message(), "Vérifiez le serveur, le port et l’identifiant.");
            }
        }
    }
}

TEST(Profile, AddressValidation) {
    const std::pair<const char*, bool> cases[] = {
        {"alice@example.test", true},
        {"Alice <alice@example.test>", false},
        {"<alice@example.test>", false},
        {" alice@example.test", false},
        {"alice@example.test ", false},
        {"alice@example.test, bob@example.test", false},
        {"alice", true},  // the MIME parser takes a local part alone as a mailbox
        {"", false},
        {"al\x01ice@example.test", false},
    };
    for (auto [address, valid] : cases) {
        Profile p{address, false, Good(), {"smtp.example.test", 465, false, "alice"}, "Alice", "#2563EB"};
        if (valid) {
            EXPECT_NO_THROW(p.Validate()) << address;
        } else {
            try {
                p.Validate();
                ADD_FAILURE() << "accepted " << address;
            } catch (const ArgumentException& ex) {
                EXPECT_EQ(ex.Message(), "Adresse e-mail") << address;
            }
        }
    }
    Profile badServer{"alice@example.test", false, {"imap.example.test", 0, false, "a"}, Good(), "", ""};
    EXPECT_THROW(badServer.Validate(), ArgumentException);
}

TEST(Records, ValueEqualityHashAndText) {
    Profile a{"alice@example.test", false, Good(), Good(), "Alice", "#2563EB"};
    Profile b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Profile>{}(a), std::hash<Profile>{}(b));
    b.Address = "Alice@example.test";
    EXPECT_NE(a, b) << "addresses compare ordinally";
    EXPECT_EQ(Good().ToString(), "Endpoint { Host = imap.example.test, Port = 993, StartTls = False, Login = alice }");
}

}  // namespace
}  // namespace tarnwick
