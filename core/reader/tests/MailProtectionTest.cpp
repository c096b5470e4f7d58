// The protection rules on the cases that decide what a reader sees: risk signs, hidden elements,
// tracker paths and when images wait for the user.
#include <gtest/gtest.h>

#include <string>

#include "html/HtmlSelector.h"
#include "html/HtmlTree.h"
#include "reader/MailProtection.h"

namespace tarnwick {
namespace {

// The first element of the body of a one-element document.
struct One {
    explicit One(const std::string& html) : document(HtmlDocument::Parse(html)) {}
    const HtmlNode& Element() const { return *document.Body()->ChildElements().at(0); }
    HtmlDocument document;
};

TEST(MailProtectionTest, InspectFindsPasswordsAndMisleadingLinks) {
    struct Case {
        const char* html;
        MailRisk risk;
    } cases[] = {
        {"<input type=' PassWord '>", MailRisk::Password},
        {"<input type=text>", MailRisk::None},
        {"<a href='https://user@bank.example/'>bank.example</a>", MailRisk::MisleadingLink},
        {"<a href='https://user:pw@bank.example/'>Cliquez ici</a>", MailRisk::MisleadingLink},
        {"<a href='https://www.shop.example/a'>shop.example</a>", MailRisk::None},  // no scheme: not an address
        {"<a href='https://shop.example/a'>www.SHOP.example</a>", MailRisk::None},
        {"<a href='https://www.shop.example/a'>https://Shop.Example/b</a>", MailRisk::None},
        {"<a href='https://evil.example/'>https://bank.example/</a>", MailRisk::MisleadingLink},
        {"<a href='//evil.example/'>www.bank.example</a>", MailRisk::MisleadingLink},
        {"<a href='https://evil.example/'>Votre banque https://bank.example</a>", MailRisk::None},
        {"<a href='mailto:a@b.example'>https://c.example</a>", MailRisk::None},
        {"<a href='tel:+331'>https://c.example</a>", MailRisk::None},
        {"<a href='/relative'>https://c.example</a>", MailRisk::None},
        {"<a>https://c.example</a>", MailRisk::None},
        {"<a href='https://xn--bcher-kva.example/'>https://b\xC3\xBC" "cher.example/</a>", MailRisk::None},
        {"<a href='https://bank.example./'>https://bank.example</a>", MailRisk::None},
        {"<p>https://c.example</p>", MailRisk::None},
    };
    for (const Case& c : cases) {
        One one(c.html);
        EXPECT_EQ(MailProtection::Inspect(one.Element()), c.risk) << c.html;
    }
}

TEST(MailProtectionTest, HiddenReadsAttributesAndStyles) {
    struct Case {
        const char* html;
        bool hidden;
    } cases[] = {
        {"<img width=1 height=1>", true},
        {"<img height=0>", true},
        {"<img width='0px' height=50>", true},
        {"<img width=2 height=2>", true},
        {"<img width=2 height=3>", false},
        {"<img>", false},
        {"<img hidden>", true},
        {"<div style='display:none'></div>", true},
        {"<div style='DISPLAY: None !important'></div>", true},
        {"<div style='visibility:hidden'></div>", true},
        {"<div style='opacity:0'></div>", true},
        {"<div style='opacity:0%'></div>", true},
        {"<div style='opacity:0.5'></div>", false},
        {"<img style='width:100%'>", false},
        {"<img width=600 style='max-width:1px;max-height:2px'>", true},
        {"<img width=auto height=1>", false},
        {"<img width=-1 height=1>", false},  // a sign is no number: no limit
        {"<img width=1e0 height=1>", false},
        {"<img style='width: 0 PX'>", true},
        {"<img style=';;color:red;;height:0px'>", true},
        {"<img width=99999999999999999999999999999999 height=1>", false},
    };
    for (const Case& c : cases) {
        One one(c.html);
        EXPECT_EQ(MailProtection::Hidden(one.Element()), c.hidden) << c.html;
    }
}

TEST(MailProtectionTest, TrackingPathLooksAtTheDecodedPath) {
    struct Case {
        const char* address;
        bool tracker;
    } cases[] = {
        {"https://t.example/abc/wf/open", true},
        {"https://t.example/abc/WF/Open/?upn=1", true},
        {"https://t.example/wf/open", false},  // seven characters once the slashes go
        {"https://t.example/x/Pixel.PNG", true},
        {"https://t.example/open.php?id=1", true},
        {"https://t.example/a/%70ixel.gif", true},
        {"https://t.example/track/open/1", false},  // its leading slash is stripped first
        {"https://t.example/e/track/open/1", true},
        {"https://t.example/pixel", true},
        {"https://t.example/pixels.png", false},
        {"https://t.example/logo.png", false},
        {"not an address", false},
        {"mailto:pixel.gif", false},
    };
    for (const Case& c : cases) EXPECT_EQ(MailProtection::TrackingPath(c.address), c.tracker) << c.address;
}

TEST(MailProtectionTest, OnDemandFollowsLevelFolderAndRisk) {
    using L = MailProtectionLevel;
    struct Case {
        L level;
        int slot;
        MailRisk risk;
        bool onDemand;
    } cases[] = {
        {L::Basic, 4, MailRisk::None, true},          {L::Basic, 5, MailRisk::None, true},
        {L::Strict, 0, MailRisk::None, true},         {L::Standard, 0, MailRisk::MisleadingLink, true},
        {L::Basic, 0, MailRisk::MisleadingLink, false}, {L::Standard, 0, MailRisk::None, false},
        {L::Basic, 100, MailRisk::None, false},       {L::Standard, 1, MailRisk::Password, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MailProtection::OnDemand(c.level, c.slot, c.risk), c.onDemand)
            << int(c.level) << " " << c.slot << " " << int(c.risk);
    EXPECT_EQ(MailProtection::Level(0), L::Basic);
    EXPECT_EQ(MailProtection::Level(2), L::Strict);
    for (auto stored : {std::optional<std::int64_t>(), std::optional<std::int64_t>(1), std::optional<std::int64_t>(7)})
        EXPECT_EQ(MailProtection::Level(stored), L::Standard);
}

}  // namespace
}  // namespace tarnwick
