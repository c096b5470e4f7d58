#include "store/PersonLinks.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "base/Encoding.h"

namespace tarnwick {
namespace {

using IdText = std::string;  // 32 lower-case hexadecimal digits; their order is the ids' order

IdText Text(const Guid& id) { return HexLower(id.Bytes); }

IdText Stored(std::string_view text) {
    const auto bytes = HexDecode(text);
    if (text.size() != 32 || !bytes || bytes->size() != 16) throw FormatException();
    return HexLower(*bytes);
}

Guid FromText(const IdText& text) {
    Guid id;
    const auto bytes = HexDecode(text);
    std::copy(bytes->begin(), bytes->end(), id.Bytes.begin());
    return id;
}

}  // namespace

std::vector<ContactGroup> PersonLinks::GroupContacts(const std::vector<ContactSource>& sources) const {
    std::vector<ContactGroup> groups = ContactGrouping::Project(sources, preferences_.LoadPreferences());
    std::set<IdText> all;
    for (const ContactGroup& group : groups)
        for (const auto& [position, id] : group.SourceIds) all.insert(Text(id));

    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    std::map<IdText, IdText> links;
    {
        SqliteStatement rows = connection.Prepare("SELECT source,anchor FROM person_links_v1");
        while (rows.Step()) links.emplace(Stored(rows.TextView(0)), Stored(rows.TextView(1)));
    }

    struct Pending {
        ContactGroup* group;
        std::set<IdText> members;
    };
    std::vector<Pending> order;
    for (ContactGroup& group : groups) {
        if (group.SourceIds.empty()) continue;
        Pending pending{&group, {}};
        for (const auto& [position, id] : group.SourceIds) pending.members.insert(Text(id));
        order.push_back(std::move(pending));
    }
    std::stable_sort(order.begin(), order.end(), [](const Pending& a, const Pending& b) {
        if (a.members.size() != b.members.size()) return a.members.size() > b.members.size();
        return *a.members.begin() < *b.members.begin();
    });

    SqliteStatement unlink = connection.Prepare("DELETE FROM person_links_v1 WHERE source=$source");
    SqliteStatement link = connection.Prepare("INSERT OR REPLACE INTO person_links_v1 VALUES($source,$anchor)");
    std::set<IdText> used;
    for (Pending& pending : order) {
        // The anchors the members already point at, each counted once per member; an anchor serves one
        // group, and only this group's own or a card that is gone.
        std::map<IdText, int> votes;
        for (const IdText& member : pending.members) {
            const auto stored = links.find(member);
            if (stored == links.end()) continue;
            const IdText& anchor = stored->second;
            if (used.contains(anchor)) continue;
            if (pending.members.contains(anchor) || !all.contains(anchor)) ++votes[anchor];
        }
        IdText chosen = *pending.members.begin();
        int best = 0;
        for (const auto& [anchor, count] : votes)  // in id order: ties go to the smallest
            if (count > best) chosen = anchor, best = count;
        used.insert(chosen);
        pending.group->PersonId = ContactGrouping::PersonId(FromText(chosen));
        for (const IdText& member : pending.members) {
            const auto stored = links.find(member);
            const IdText& current = stored == links.end() ? member : stored->second;
            if (current == chosen) continue;
            SqliteStatement& write = member == chosen ? unlink : link;
            write.Reset();
            write.Bind("$source", member);
            if (member != chosen) write.Bind("$anchor", chosen);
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
