#include "store/PersonLinks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/Encoding.h"
#include "base/Guid.h"

namespace tarnwick {
namespace {

// A source or anchor id as its 16 bytes: their order is the order of the stored 32 lower-case digits,
// and comparing them costs nothing next to comparing texts (tens of thousands of ids per grouping).
using Id = std::array<std::uint8_t, 16>;

std::string Text(const Id& id) { return HexLower(id); }

Id Stored(std::string_view text) {
    const auto bytes = HexDecode(text);
    if (text.size() != 32 || !bytes || bytes->size() != 16) throw FormatException();
    Id id;
    std::copy(bytes->begin(), bytes->end(), id.begin());
    return id;
}

}  // namespace

std::vector<ContactGroup> PersonLinks::GroupContacts(const std::vector<ContactSource>& sources) const {
    std::vector<ContactGroup> groups = ContactGrouping::Project(sources, preferences_.LoadPreferences());
    std::unordered_set<Id, GuidBytesHash> all;
    all.reserve(sources.size());
    for (const ContactGroup& group : groups)
        for (const auto& [position, id] : group.SourceIds) all.insert(id.Bytes);

    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    std::unordered_map<Id, Id, GuidBytesHash> links;
    {
        SqliteStatement rows = connection.Prepare("SELECT source,anchor FROM person_links_v1");
        while (rows.Step()) links.emplace(Stored(rows.TextView(0)), Stored(rows.TextView(1)));
    }

    struct Pending {
        ContactGroup* group;
        std::vector<Id> members;  // sorted
    };
    std::vector<Pending> order;
    order.reserve(groups.size());
    for (ContactGroup& group : groups) {
        if (group.SourceIds.empty()) continue;
        Pending pending{&group, {}};
        pending.members.reserve(group.SourceIds.size());
        for (const auto& [position, id] : group.SourceIds) pending.members.push_back(id.Bytes);
        std::sort(pending.members.begin(), pending.members.end());
        pending.members.erase(std::unique(pending.members.begin(), pending.members.end()), pending.members.end());
        order.push_back(std::move(pending));
    }
    std::stable_sort(order.begin(), order.end(), [](const Pending& a, const Pending& b) {
        if (a.members.size() != b.members.size()) return a.members.size() > b.members.size();
        return a.members.front() < b.members.front();
    });

    SqliteStatement unlink = connection.Prepare("DELETE FROM person_links_v1 WHERE source=$source");
    SqliteStatement link = connection.Prepare("INSERT OR REPLACE INTO person_links_v1 VALUES($source,$anchor)");
    std::unordered_set<Id, GuidBytesHash> used;
    used.reserve(order.size());
    for (Pending& pending : order) {
        const auto member = [&](const Id& id) {
            return std::binary_search(pending.members.begin(), pending.members.end(), id);
        };
        // The anchors the members already point at, each counted once per member; an anchor serves one
        // group, and only this group's own or a card that is gone.
        std::map<Id, int> votes;
        for (const Id& source : pending.members) {
            const auto stored = links.find(source);
            if (stored == links.end()) continue;
            const Id& anchor = stored->second;
            if (used.contains(anchor)) continue;
            if (member(anchor) || !all.contains(anchor)) ++votes[anchor];
        }
        Id chosen = pending.members.front();
        int best = 0;
        for (const auto& [anchor, count] : votes)  // in id order: ties go to the smallest
            if (count > best) chosen = anchor, best = count;
        used.insert(chosen);
        // The grouping named the person after its smallest member already: most groups keep that anchor.
        if (chosen != pending.members.front() || !pending.group->PersonId) {
            Guid anchor;
            anchor.Bytes = chosen;
            pending.group->PersonId = ContactGrouping::PersonId(anchor);
        }
        for (const Id& source : pending.members) {
            const auto stored = links.find(source);
            const Id& current = stored == links.end() ? source : stored->second;
            if (current == chosen) continue;
            SqliteStatement& write = source == chosen ? unlink : link;
            write.Reset();
            write.Bind("$source", Text(source));
            if (source != chosen) write.Bind("$anchor", Text(chosen));
            write.Run();
        }
    }
    transaction.Commit();
    return groups;
}

void PersonLinks::SetContactGrouping(const ContactGroup& group, bool samePerson) const {
    if (group.PairKeys.empty()) throw InvalidOperationException();
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    SqliteStatement save = connection.Prepare("INSERT OR REPLACE INTO preferences(name,value) VALUES($key,$value)");
    for (const std::string& key : group.PairKeys) {
        save.Reset();
        save.Bind("$key", key).Bind("$value", samePerson ? 1 : -1).Run();
    }
    transaction.Commit();
}

}  // namespace tarnwick
