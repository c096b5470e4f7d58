// libFuzzer target over the Google events listing reader: the input read by the bounded JSON reader as
// one page reply, applied to an empty item map and to a map holding a series, then the entries built
// from what is left. The reader may refuse input only with the program's own kinds; what it gives must
// hold: every entry's URL an event URL of this calendar, valid UTF-8 titles, no deleted event left.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "accounts/GoogleMail.h"
#include "cloud/VaultJsonReader.h"
#include "dav/DavSync.h"
#include "dav/GoogleEventItems.h"
#include "support/FuzzChecks.h"
#include "support/FuzzGuard.h"

namespace {

using tarnwick::testing::Require;
using tarnwick::testing::RequireUtf8;

const tarnwick::DavSync& Calendar() {
    static const tarnwick::DavSync sync(
        tarnwick::GoogleMail::ProfileFor("anne@gmail.com"), tarnwick::DavSync::kCalendars,
        tarnwick::DavSync::SharedHttp(),
        tarnwick::AccountSecret(std::make_shared<tarnwick::GoogleSession>("client", "refresh", std::nullopt,
                                                                          std::string("scope")),
                                nullptr, "", ""));
    return sync;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const tarnwick::DavSync& sync = Calendar();
    const std::string prefix = sync.GoogleEvents() + "/";
    for (const bool held : {false, true}) {
        tarnwick::testing::Guarded([&] {
            const nlohmann::json reply = tarnwick::VaultJsonReader::Parse(input);
            tarnwick::GoogleEventItems::Items items;
            if (held) {
                items["m1"] = {{"id", "m1"}, {"status", "confirmed"}, {"start", {{"date", "2024-03-04"}}},
                               {"end", {{"date", "2024-03-05"}}}, {"recurrence", {"RRULE:FREQ=WEEKLY"}}};
                items["m1_1"] = {{"id", "m1_1"}, {"recurringEventId", "m1"}, {"status", "cancelled"},
                                 {"originalStartTime", {{"date", "2024-03-11"}}}};
            }
            std::set<std::string> cancelled;
            tarnwick::GoogleEventItems::Apply(reply, items, cancelled);
            tarnwick::GoogleEventItems::DropExceptions(items, cancelled);
            for (const std::string& id : cancelled) Require(!items.contains(id), "a deleted event left");
            const auto entries = tarnwick::GoogleEventItems::Entries(
                items, [&](std::string_view id) { return sync.GoogleEvent(id); }, {});
            for (const tarnwick::DavEntry& entry : entries) {
                RequireUtf8(entry.Title, "the title");
                Require(entry.Event && entry.Event->Url() && entry.Event->Url()->starts_with(prefix), "an event URL");
            }
        });
    }
    return 0;
}
