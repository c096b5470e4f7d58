// libFuzzer target over what the Graph client reads from a page of Graph: the input read by the bounded
// JSON reader as one page answer, its items visited as events (the calendar file of each, and the
// simple rule of a series master) and as contacts. The readers may refuse input only with the
// program's own kinds; what they give must hold: texts in valid UTF-8, every item known by its key,
// only the user's own events editable, a simple rule that Build writes back as the server holds it;
// and the contact writes' readers of a server copy (addresses, edited addresses, the read-back check).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "accounts/MicrosoftMail.h"
#include "accounts/MicrosoftSession.h"
#include "cloud/VaultJsonReader.h"
#include "graph/MicrosoftOrganizer.h"
#include "support/FuzzChecks.h"
#include "support/FuzzGuard.h"

namespace {

using nlohmann::json;
using tarnwick::testing::Require;
using tarnwick::testing::RequireUtf8;

const tarnwick::MicrosoftOrganizer& Organizer() {
    static const tarnwick::MicrosoftOrganizer organizer(
        tarnwick::MicrosoftMail::ProfileFor("anne@contoso.example", false),
        tarnwick::AccountSecret(nullptr,
                                std::make_shared<tarnwick::MicrosoftSession>(
                                    "anne@contoso.example", *tarnwick::Guid::Parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301"),
                                    tarnwick::Bytes{1}),
                                "", ""),
        tarnwick::MicrosoftOrganizer::SharedHttp());
    return organizer;
}

void Event(const json& item, const std::string& id) {
    const std::string key = Organizer().ItemKey(id);
    const bool personal = tarnwick::MicrosoftOrganizer::PersonalEvent(item);
    const tarnwick::DavEntry entry = tarnwick::CalendarFile::GraphOccurrence(item, key, personal);
    RequireUtf8(entry.Title, "the title");
    RequireUtf8(entry.Detail, "the place");
    Require(entry.Event && entry.Event->Url() == "urn:tarnwick:graph:" + key, "the event's address");
    Require(!tarnwick::MicrosoftOrganizer::CanEditEvent(*entry.Event) || personal, "only own events editable");
    const auto recurrence = item.find("recurrence");
    if (recurrence == item.end() || !recurrence->is_object() || !entry.Start || !entry.End) return;
    const auto schedule = tarnwick::MicrosoftOrganizer::SimpleSchedule(*recurrence, entry);
    if (schedule) {
        const auto built = tarnwick::GraphRecurrence::Build(*schedule, *entry.Start,
                                                            tarnwick::GraphRecurrence::Zone(entry.AllDay));
        Require(tarnwick::GraphRecurrence::Matches(built, &*recurrence), "a simple rule written back");
    }
}

void Contact(const json& item, const std::string& id) {
    const tarnwick::DavEntry entry = tarnwick::MicrosoftOrganizer::Contact(item, Organizer().ItemKey(id));
    RequireUtf8(entry.Title, "the name");
    RequireUtf8(entry.Detail, "the summary");
    Require(entry.GraphContactId == id, "the contact's id");
    // What the contact writes read of a server copy: its addresses, the edited array built from them,
    // and the read-back check against a body that item may or may not show.
    tarnwick::testing::Guarded([&] { (void)tarnwick::MicrosoftOrganizer::Addresses(item); });
    tarnwick::testing::Guarded([&] {
        const tarnwick::ContactCard edited(tarnwick::ContactFields{{"EMAIL", "a@example.test"}, {"EMAIL#1", ""}, {"EMAIL#2", "c@example.test"}});
        const auto kept = tarnwick::MicrosoftOrganizer::EditedAddresses(item, edited);
        Require(kept.size() <= 3, "at most three addresses written");
    });
    tarnwick::testing::Guarded([&] {
        const nlohmann::ordered_json body{{"displayName", entry.Title}, {"emailAddresses", {{{"address", "a@example.test"}}}}};
        tarnwick::MicrosoftOrganizer::VerifyFields(item, body);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const auto visit : {&Event, &Contact}) {
        tarnwick::testing::Guarded([&] {
            const json page = tarnwick::VaultJsonReader::Parse(input);
            std::set<std::string> visited;
            tarnwick::MicrosoftOrganizer::ReadPage(page, visited, {}, [&](const json& item, const std::string& id) {
                RequireUtf8(id, "the id");
                tarnwick::testing::Guarded([&] { visit(item, id); });
            });
        });
    }
    return 0;
}
