// The router's rules without a window: every page number through Go, what leaving a page clears, and
// where Back goes.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "shell/PageRouter.h"

namespace tarnwick {
namespace {

using namespace pages;

// A router whose hooks record what ran.
struct Recorder {
    // A bound store is the default because list pages fall back to page 1 without one, so a test
    // that says nothing about the store still lands on the page it asked for. Each flag is read
    // through a hook at the time of the call, so a test may change it after construction but must
    // do so before Go or Back.
    bool bound = true, demo = false, phone = false, selected = false;
    std::multiset<std::string> ran;
    PageRouter router;
    // The hooks capture this Recorder's address. A Recorder therefore has to stay where it was
    // built; a copy or a move would leave its router reading the flags and filling the record of
    // the old object.
    Recorder() {
        PageRouter::Hooks h;
        h.StoreBound = [this] { return bound; };
        h.DemoMode = [this] { return demo; };
        h.Phone = [this] { return phone; };
        h.ListRowSelected = [this] { return selected; };
        // Builds one recording hook per name. The closure keeps only the pointer, which is enough
        // because the names passed below are string literals and outlive the router.
        const auto note = [this](const char* name) { return [this, name] { ran.insert(name); }; };
        h.CloseLocalArchive = note("CloseLocalArchive");
        h.ResetArchiveForm = note("ResetArchiveForm");
        h.CancelDiscovery = note("CancelDiscovery");
        h.ClearMarked = note("ClearMarked");
        h.CloseTransfer = note("CloseTransfer");
        h.CloseEventEditor = note("CloseEventEditor");
        h.StopPreparation = note("StopPreparation");
        h.SaveDraft = note("SaveDraft");
        h.PrepareSender = note("PrepareSender");
        h.Draw = note("Draw");
        h.StartMainTimer = note("StartMainTimer");
        h.LoadFirstPage = note("LoadFirstPage");
        h.RefreshOrganizer = note("RefreshOrganizer");
        h.ShowSelected = note("ShowSelected");
        h.CancelContact = note("CancelContact");
        h.EditAddress = note("EditAddress");
        h.CancelVerification = note("CancelVerification");
        h.DropVerified = note("DropVerified");
        router.SetHooks(std::move(h));
    }
    // Tells only whether a hook ran at least once, not how often or in which order.
    bool Ran(const std::string& name) const { return ran.count(name) > 0; }
};

// Covers the unused numbers too: the router by itself accepts them, keeps the number and asks for
// a draw, and only Exists tells them apart. The Draw hook here just records, so nothing rejects
// such a page as the real window does.
TEST(PageRouter, GoReachesEveryPageWithItsModuleLit) {
    const std::map<int, std::vector<std::string>> lit = {
        {11, {"MailModule"}}, {12, {"MailModule"}}, {13, {"MailModule"}}, {14, {"MailModule"}},
        {15, {"MailModule"}}, {16, {"MailModule"}}, {29, {"MailModule"}}, {33, {"MailModule"}},
        {17, {"ContactsModule"}}, {31, {"CalendarModule"}}, {32, {"FilesModule"}},
    };
    // A fresh Recorder per page keeps the hooks run for one page out of the checks of the next.
    for (int page = 0; page <= 34; ++page) {
        Recorder r;
        r.router.Go(page);
        EXPECT_EQ(r.router.Page(), page);
        EXPECT_TRUE(r.Ran("Draw")) << page;
        std::vector<std::string> expected;
        if (auto it = lit.find(page); it != lit.end()) expected = it->second;
        // Pages 18 to 28 share one expected module. A number found neither here nor in the table
        // expects an empty list, for example 0, 3 or 34.
        if (page >= 18 && page <= 28) expected = {"ThemeSwitch"};
        EXPECT_EQ(PageRouter::ActiveModules(page), expected) << page;
        // The numbers without a page are 5 to 10 and 30; the other numbers from 0 to 34 exist.
        EXPECT_EQ(PageRouter::Exists(page), !(page >= 5 && page <= 10) && page != 30) << page;
        EXPECT_EQ(r.Ran("RefreshOrganizer"), page == 17 || page == 31) << page;
        EXPECT_EQ(r.Ran("PrepareSender"), page == 13) << page;
    }
}

// Without a store and outside the demonstration, asking for 11 or 12 shows page 1. Either
// condition alone is enough to get the list page, and page 19 needs neither.
TEST(PageRouter, ListPagesNeedAStoreOrTheDemonstration) {
    struct Case {
        bool bound, demo;
        int asked, shown;
    };
    for (const Case c : {Case{false, false, 11, 1}, {false, false, 12, 1}, {false, true, 12, 12}, {true, false, 11, 11},
                         {false, false, 19, 19}}) {
        Recorder r;
        r.bound = c.bound;
        r.demo = c.demo;
        // Starting from 19 makes the result come from Go, since no redirected or list page equals
        // the starting page.
        r.router.SetPage(19);
        r.router.Go(c.asked);
        EXPECT_EQ(r.router.Page(), c.shown) << c.asked << " bound " << c.bound << " demo " << c.demo;
        // Reading follows the page that is shown and not the one asked for: a request for 12 that
        // ends on page 1 must leave it false, while 12 in the demonstration sets it.
        EXPECT_EQ(r.router.Reading(), c.shown == 12);
    }
}

// Each row goes from one page to another and checks the state or the hooks afterwards. Rows come
// in contrasting sets, because a rule that clears too much is as wrong as one that clears too
// little: 3 to 2 stops the discovery, while 3 to 4 must let it run on. Rows with the same page on
// both sides, such as 25 to 25, stand for a redraw, which must keep what the user has entered.
TEST(PageRouter, LeavingAPageClearsItsState) {
    struct Case {
        const char* what;
        int from, to;
        std::function<void(PageState&)> before;
        std::function<bool(const PageState&, const Recorder&)> after;
    };
    const Case cases[] = {
        {"backup form reset", 25, 19, {}, [](auto&, auto& r) { return r.Ran("ResetArchiveForm"); }},
        {"backup redrawn keeps its form", 25, 25, {}, [](auto&, auto& r) { return !r.Ran("ResetArchiveForm"); }},
        {"local archive closed", 34, 11, {}, [](auto&, auto& r) { return r.Ran("CloseLocalArchive"); }},
        {"discovery stops leaving the form", 3, 2, [](PageState& s) { s.Discovery.emplace(); },
         [](auto& s, auto& r) { return !s.Discovery && r.Ran("CancelDiscovery"); }},
        {"discovery goes on into customisation", 3, 4, [](PageState& s) { s.Discovery.emplace(); },
         [](auto& s, auto& r) { return s.Discovery && !s.Discovery->stop_requested() && !r.Ran("CancelDiscovery"); }},
        {"server test stops leaving the form", 3, 2, {}, [](auto&, auto& r) { return r.Ran("CancelVerification"); }},
        {"server test goes on into customisation", 3, 4, {},
         [](auto&, auto& r) { return !r.Ran("CancelVerification"); }},
        {"redrawing the form keeps its test", 3, 3, {}, [](auto&, auto& r) { return !r.Ran("CancelVerification"); }},
        {"verified account dropped leaving customisation", 4, 3, {},
         [](auto&, auto& r) { return r.Ran("DropVerified"); }},
        {"customisation forgotten", 4, 26, [](PageState& s) { s.CustomiseName = s.CustomiseColor = true; },
         [](auto& s, auto&) { return !s.CustomiseName && !s.CustomiseColor; }},
        {"marking kept between list pages", 11, 12, {}, [](auto&, auto& r) { return !r.Ran("ClearMarked"); }},
        {"marking cleared elsewhere", 11, 19, {}, [](auto&, auto& r) { return r.Ran("ClearMarked"); }},
        {"editor closed on another page", 31, 17, [](PageState& s) { s.EventEditorOpen = s.TransferOpen = true; },
         [](auto& s, auto&) { return !s.EventEditorOpen && !s.TransferOpen; }},
        {"kept editor stays", 31, 17, [](PageState& s) { s.EventEditorOpen = s.KeepEventEditor = true; },
         [](auto& s, auto&) { return s.EventEditorOpen; }},
        {"leaving the composer saves the draft", 13, 11, {},
         [](auto&, auto& r) { return r.Ran("StopPreparation") && r.Ran("SaveDraft"); }},
        {"redrawing the composer saves nothing", 13, 13, {}, [](auto&, auto& r) { return !r.Ran("SaveDraft"); }},
        {"contact editor closed", 17, 31,
         [](PageState& s) {
             // The index 4 differs from the -2 expected after leaving, so the check fails unless
             // Go really resets it.
             s.ContactEdited = s.ContactsFlag = true;
             s.ContactIndex = 4;
         },
         [](auto& s, auto&) { return !s.ContactEdited && s.ContactIndex == -2 && !s.ContactsFlag; }},
        {"contact being saved keeps its editor", 17, 31,
         [](PageState& s) {
             // The same move from 17 to 31 as in the row above, but with a save in progress: the
             // editor and its index must survive until the save is done with them.
             s.ContactEdited = s.ContactSaving = true;
             s.ContactIndex = 4;
         },
         [](auto& s, auto&) { return s.ContactEdited && s.ContactIndex == 4; }},
        {"folder selection dropped", 16, 19, [](PageState& s) { s.FolderSelection = 103; },
         [](auto& s, auto&) { return s.FolderSelection == -2; }},
        {"files message forgotten", 33, 32, [](PageState& s) { s.FilesMessage = true; },
         [](auto& s, auto&) { return !s.FilesMessage; }},
        {"cloud naming forgotten", 28, 19, [](PageState& s) { s.NamingDevice = s.ReplicationReview = true; },
         [](auto& s, auto&) { return !s.NamingDevice && !s.ReplicationReview; }},
        {"cloud redraw keeps naming", 28, 28, [](PageState& s) { s.NamingDevice = true; },
         [](auto& s, auto&) { return s.NamingDevice; }},
        {"a profile's empty search stays empty", 11, 15, [](PageState& s) { s.SearchText = ""; },
         [](auto& s, auto&) { return s.SearchText == ""; }},
        {"empty search from the results stays", 14, 15, [](PageState& s) { s.SearchText = ""; },
         [](auto& s, auto&) { return s.SearchText == ""; }},
        {"absent search stays absent", 11, 15, {}, [](auto& s, auto&) { return !s.SearchText; }},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.router.SetPage(c.from);
        // Many rows need no preparation and leave this function empty, and calling an empty
        // std::function throws. The state is set after the starting page and before Go, so Go
        // finds it as if the user had left it there.
        if (c.before) c.before(r.router.State());
        r.router.Go(c.to);
        EXPECT_TRUE(c.after(r.router.State(), r)) << c.what;
    }
}

// In the demonstration an empty search text becomes "lac" when the advanced search opens from 11
// or 19. Coming from 14 it stays empty, and a text already typed, such as "devis", is never
// replaced. The rows of the previous table with an empty text cover the same step outside the
// demonstration.
TEST(PageRouter, OnlyTheDemonstrationPresetsItsSampleWord) {
    for (const auto& [from, text, expected] :
         {std::tuple{11, "", "lac"}, {14, "", ""}, {19, "", "lac"}, {11, "devis", "devis"}}) {
        Recorder r;
        r.demo = true;
        r.router.SetPage(from);
        r.router.State().SearchText = text;
        r.router.Go(kAdvancedSearch);
        EXPECT_EQ(r.router.State().SearchText, expected) << from << " " << text;
    }
}

TEST(PageRouter, DeferredMailCheckStartsOnTheFirstOtherPage) {
    Recorder r;
    // The deferral must be set before the first Go, because it is Go that decides whether the page
    // being opened ends it.
    r.router.SetMailCheckDeferred(true);
    r.router.Go(kWelcome);
    r.router.Go(kCloud);
    EXPECT_TRUE(r.router.MailCheckDeferred()) << "the welcome and cloud pages keep it deferred";
    EXPECT_FALSE(r.Ran("StartMainTimer"));
    // The list is the first page other than the two exempt ones, so this single call ends the
    // deferral, starts the timer and loads the first page of messages.
    r.router.Go(kList);
    EXPECT_FALSE(r.router.MailCheckDeferred());
    EXPECT_TRUE(r.Ran("StartMainTimer"));
    EXPECT_TRUE(r.Ran("LoadFirstPage"));

    // Entering the mail pages shows the selected row again.
    Recorder entering;
    // The selection is reported by a hook, so it has to be set before Go. Page 19 lies outside the
    // mail pages, which makes the next call an entry into them and not a move between them.
    entering.selected = true;
    entering.router.SetPage(19);
    entering.router.Go(kList);
    EXPECT_TRUE(entering.Ran("ShowSelected"));
}

// Several pages appear more than once because their target depends on the state. Page 3 goes back
// to 2 while an account is being added and to 26 otherwise; page 13 goes to 12 when a message was
// being read and to 11 otherwise; page 19 goes to 0 on a phone and to 11 on a wide window.
TEST(PageRouter, BackFollowsThePageRules) {
    struct Case {
        int page;
        bool adding, reading, phone;
        int back;
    };
    const Case cases[] = {
        {0, false, false, false, 11}, {1, false, false, false, 11}, {14, false, false, false, 11},
        {2, false, false, false, 1},  {3, true, false, false, 2},   {3, false, false, false, 26},
        {4, true, false, false, 3},   {4, false, false, false, 26}, {13, false, true, false, 12},
        {13, false, false, false, 11}, {33, false, false, false, 12}, {22, false, false, false, 21},
        {19, false, false, true, 0},  {19, false, false, false, 11}, {31, false, false, true, 0},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.phone = c.phone;
        r.router.SetPage(c.page);
        // Set directly after SetPage, so that Back sees exactly the combination in the row and
        // nothing worked out from an earlier page.
        r.router.SetReading(c.reading);
        r.router.State().AddingAccount = c.adding;
        r.router.Back();
        EXPECT_EQ(r.router.Page(), c.back) << "back from " << c.page;
    }

    // Actions left by a page win over the page rules.
    Recorder composer;
    composer.router.SetPage(kCompose);
    bool ranBack = false;
    // With this action set, Back calls it and leaves the page number alone. Without it, page 13
    // would go to 12 or 11 as in the table above.
    composer.router.State().ComposerBack = [&] { ranBack = true; };
    composer.router.Back();
    EXPECT_TRUE(ranBack);
    EXPECT_EQ(composer.router.Page(), kCompose);

    Recorder editor;
    editor.router.SetPage(kCalendar);
    // An open editor uses up one Back: it closes and the calendar remains. A second Back would
    // then follow the page rule.
    editor.router.State().EventEditorOpen = true;
    editor.router.Back();
    EXPECT_EQ(editor.router.Page(), kCalendar) << "closing the editor stays on the page";
    EXPECT_FALSE(editor.router.State().EventEditorOpen);

    Recorder contact;
    contact.router.SetPage(kContacts);
    // Back hands an edited contact to the CancelContact hook. Only that call is checked here,
    // since the recording hook does not do the closing itself.
    contact.router.State().ContactEdited = true;
    contact.router.Back();
    EXPECT_TRUE(contact.Ran("CancelContact"));

    Recorder address;
    address.router.SetPage(kConnection);
    // Both flags are needed for this case: adding an account alone is the table's ordinary step
    // back, while the address step returns to the address within the same page.
    address.router.State().AddingAccount = address.router.State().AddressStep = true;
    address.router.Back();
    EXPECT_TRUE(address.Ran("EditAddress"));
    EXPECT_EQ(address.router.Page(), kConnection);
}

// At most one render is live: asking for a new token stops the one handed out before, so late
// content of an old page can tell that it is no longer wanted. CancelRender stops the current
// token without handing out another. No hooks are needed for this part of the router.
TEST(PageRouter, ANewRenderCancelsTheLastOne) {
    PageRouter router;
    const std::stop_token first = router.NewRender();
    const std::stop_token second = router.NewRender();
    EXPECT_TRUE(first.stop_requested());
    EXPECT_FALSE(second.stop_requested());
    router.CancelRender();
    EXPECT_TRUE(second.stop_requested());
}

}  // namespace
}  // namespace tarnwick
