/*
 * Turns a record that both sides changed since the base into two candidates: the first keeps
 * local's value where the changes clash, the second keeps remote's. Each entry point passes its
 * texts through Guarded, which reads them as two-element arrays and falls back to a default result
 * when the parts cannot be merged. Calendars merge slot by slot, contacts by family of fields, and
 * events through Row, called twice with the sides swapped, which leans on MergeBlock for single
 * components. Ties are settled alike in both directions, so that candidates without a clash can
 * come out identical.
 */
#include "replication/RecordVersions.h"

#include <algorithm>
#include <array>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "calendar/CalendarFile.h"
#include "calendar/DavJson.h"
#include "calendar/EventParts.h"
#include "cloud/VaultJson.h"
#include "replication/ContactFamilies.h"

namespace tarnwick {

namespace {

constexpr std::string_view Crlf = "\r\n";
// The schedule is one unit: a single differing line marks it as changed and all five are copied
// together, because an RRULE or EXDATE only makes sense against the DTSTART it was written for.
constexpr std::array<std::string_view, 5> kSchedule{"DTSTART", "DTEND", "RRULE", "RDATE", "EXDATE"};
// Merged one at a time, so a new SUMMARY from one side and a new LOCATION from the other both
// survive.
constexpr std::array<std::string_view, 3> kTexts{"SUMMARY", "LOCATION", "DESCRIPTION"};

using Properties = std::map<std::string, std::string, OrdinalLess>;
using Overrides = std::map<std::string, EventComponent, OrdinalLess>;

// A two-element record array, or nothing for any other value.
std::optional<TextList> Pair(std::string_view value) {
    std::optional<TextList> record = VaultJson::Deserialize<TextList>(value);
    if (!record || record->size() != 2) return std::nullopt;
    return record;
}

// Runs a field-wise merge over the three values read as two-element arrays: any other value, and
// anything the merge throws except running out of memory, means "merge it whole".
template <class Merge>
RecordVersions Guarded(std::string_view base, std::string_view local, std::string_view remote, Merge&& merge) {
    try {
        const auto b = Pair(base);
        const auto l = Pair(local);
        const auto r = Pair(remote);
        // The base must parse as well: without it a changed value cannot be told from an old one.
        if (!b || !l || !r) return RecordVersions{};
        return merge(*b, *l, *r);
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the record, so it must not decide how the
        // record is merged.
        throw;
    } catch (...) {
        return {};
    }
}

const std::string* Line(const Properties& properties, std::string_view name) {
    const auto found = properties.find(name);
    return found == properties.end() ? nullptr : &found->second;
}

bool SameLine(const Properties& a, const Properties& b, std::string_view name) {
    const std::string* x = Line(a, name);
    const std::string* y = Line(b, name);
    return x == nullptr ? y == nullptr : y != nullptr && *x == *y;
}

// A line missing in `from` is erased in `to`, so that a removal carries over just as a new value
// does.
void CopyLine(Properties& to, const Properties& from, std::string_view name) {
    if (const std::string* line = Line(from, name))
        to.insert_or_assign(std::string(name), *line);
    else
        to.erase(std::string(name));
}

// Lines compare as stored text: the same moment written in another form counts as a change.
bool ScheduleChanged(const EventComponent& base, const EventComponent& side) {
    return std::ranges::any_of(kSchedule,
                               [&](std::string_view name) { return !SameLine(base.Properties, side.Properties, name); });
}

const EventComponent* Find(const Overrides& overrides, const std::string& id) {
    const auto found = overrides.find(id);
    return found == overrides.end() ? nullptr : &found->second;
}

// Two absent components are the same, an absent and a present one are not; that is how an added or
// removed occurrence shows up as a change.
bool SameRaw(const EventComponent* a, const EventComponent* b) {
    return a == nullptr ? b == nullptr : b != nullptr && a->Raw == b->Raw;
}

bool SameOverrides(const Overrides& a, const Overrides& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [id, component] : a)
        if (!SameRaw(&component, Find(b, id))) return false;
    return true;
}

// One component merged property by property: the texts each side left alone take the other side's,
// the schedule comes from the other side when asked, and the later stamp wins.
std::string MergeBlock(const EventComponent& base, const EventComponent& self, const EventComponent& other,
                       bool takeOtherSchedule) {
    // Lines the merge does not understand one by one: a change there is kept whole.
    if (self.Extra != base.Extra || other.Extra != base.Extra) return self.Raw;
    // Starting from self's properties means that whatever the steps below do not touch stays as
    // self has it.
    Properties props = self.Properties;
    for (const std::string_view name : kTexts)
        if (SameLine(self.Properties, base.Properties, name)) CopyLine(props, other.Properties, name);
    if (takeOtherSchedule)
        for (const std::string_view name : kSchedule) CopyLine(props, other.Properties, name);
    // Stamps compare as text, which follows time when both lines use the same fixed-width form. A
    // missing stamp on self's side loses to any stamp of the other.
    const std::string* stamp = Line(other.Properties, "DTSTAMP");
    const std::string* mine = Line(props, "DTSTAMP");
    if (stamp != nullptr && (mine == nullptr || CompareOrdinal(*stamp, *mine) > 0))
        props.insert_or_assign("DTSTAMP", *stamp);

    const bool asSelf = props == self.Properties;
    const bool asOther = props == other.Properties;
    // Equal properties may still stand in a different line order. Taking the ordinally smaller
    // text gives the same answer when the sides are swapped, so line order alone does not make the
    // two candidates differ.
    if (asSelf && asOther) return CompareOrdinal(self.Raw, other.Raw) <= 0 ? self.Raw : other.Raw;
    // A result that equals one side reuses that side's text unchanged, which lets Row recognise it
    // and return the stored record.
    if (asSelf) return self.Raw;
    if (asOther) return other.Raw;

    // The base's properties in the order its lines stood, then the new ones in ordinal order.
    std::vector<std::pair<std::size_t, std::string_view>> known;
    // Positions come from the base's line while the text written is the merged one: if SUMMARY
    // stood second in the base and was edited, the new SUMMARY is still second. Properties the
    // merge dropped are skipped.
    for (const auto& [name, line] : base.Properties)
        if (props.contains(name)) known.emplace_back(base.Raw.find(line), name);
    std::ranges::sort(known);
    std::string text = "BEGIN:VEVENT";
    for (const auto& [position, name] : known) {
        text += Crlf;
        text += props.find(name)->second;
    }
    for (const auto& [name, line] : props) {
        if (base.Properties.contains(name)) continue;
        text += Crlf;
        text += line;
    }
    // Extra was equal on all three at the top, so the base's copy stands for each side's.
    if (!base.Extra.empty()) {
        text += Crlf;
        text += base.Extra;
    }
    text += Crlf;
    text += "END:VEVENT";
    return text;
}

// Value is a view of the caller's record text and must not outlive it; Parts is owned.
struct EventSide {
    std::string_view Value;
    EventParts Parts;
};

// The version of `self` with the changes of `other` folded in where self left a part alone.
std::string Row(std::string_view uid, const std::string& calendar, const EventParts& base, const EventSide& self,
                const EventSide& other, const EventSide& local, const EventSide& remote) {
    // Occurrences that only self has are in this copy from the start, which is why the id set
    // below needs only the base's and the other side's.
    Overrides overrides = self.Parts.Overrides;
    bool takeOther = false;
    if (ScheduleChanged(base.Master, self.Parts.Master)) {
        // A moved series keeps its own occurrences: the other side's belong to the old schedule.
    } else if (ScheduleChanged(base.Master, other.Parts.Master)) {
        // The other side's new schedule is taken only together with its occurrences. If self
        // edited an occurrence, self keeps its old schedule and its own occurrences, and the two
        // candidates differ.
        if (SameOverrides(self.Parts.Overrides, base.Overrides)) {
            overrides = other.Parts.Overrides;
            takeOther = true;
        }
    } else {
        std::set<std::string, OrdinalLess> ids;
        for (const auto& [id, component] : base.Overrides) ids.insert(id);
        for (const auto& [id, component] : other.Parts.Overrides) ids.insert(id);
        for (const std::string& id : ids) {
            const EventComponent* was = Find(base.Overrides, id);
            const EventComponent* mine = Find(self.Parts.Overrides, id);
            const EventComponent* theirs = Find(other.Parts.Overrides, id);
            const bool changedHere = !SameRaw(mine, was);
            // Both sides edited an occurrence that all three have, so it merges by property. If
            // self added or deleted it, or the other side deleted it after self's edit, neither
            // branch runs and self's state stands.
            if (changedHere && was && mine && theirs && !SameRaw(theirs, was)) {
                EventComponent merged = *mine;
                // Only Raw is brought up to date; the properties in `merged` are still self's. The
                // comparison and the output below read nothing but Raw.
                merged.Raw = MergeBlock(*was, *mine, *theirs, !ScheduleChanged(*was, *mine));
                overrides.insert_or_assign(id, std::move(merged));
            } else if (!changedHere) {
                // Self left this occurrence alone, so the other side's edit, addition or deletion
                // is taken over.
                if (theirs)
                    overrides.insert_or_assign(id, *theirs);
                else
                    overrides.erase(id);
            }
        }
    }
    const std::string master = MergeBlock(base.Master, self.Parts.Master, other.Parts.Master, takeOther);

    // Remote is tried before local whichever side is self, so a result equal to both yields the
    // same string in both candidates. Returning the stored value also avoids a rewrite that
    // changes only the formatting.
    for (const EventSide* side : {&remote, &local})
        if (master == side->Parts.Master.Raw && SameOverrides(overrides, side->Parts.Overrides))
            return std::string(side->Value);

    std::string text = base.Header;
    text += Crlf;
    text += master;
    // The map orders occurrences by id, so the output does not depend on which side supplied them.
    for (const auto& [id, component] : overrides) {
        text += Crlf;
        text += component.Raw;
    }
    text += Crlf;
    text += "END:VCALENDAR";
    text += Crlf;
    // What the calendar model must accept of any event it stores.
    const CalendarFile file(text);
    (void)file.ValidateForRestore(uid);
    // The throw ends in Guarded, which discards both candidates, even if the first was already
    // built.
    if (file.HasParticipants()) throw InvalidDataException();
    return VaultJson::Serialize(TextList{calendar, std::move(text)});
}

}  // namespace

// With base [a, x], local [b, x] and remote [a, y], both candidates are [b, y]. If remote were [c,
// y], the first would be [b, y] and the second [c, y].
RecordVersions RecordVersions::CalendarVersions(std::string_view base, std::string_view local,
                                                std::string_view remote) {
    return Guarded(base, local, remote, [&](const TextList& b, const TextList& l, const TextList& r) {
        TextList mine(2), theirs(2);
        for (std::size_t i = 0; i < 2; ++i) {
            mine[i] = l[i] != b[i] ? l[i] : r[i];
            theirs[i] = r[i] != b[i] ? r[i] : l[i];
        }
        return RecordVersions{true, VaultJson::Serialize(mine), VaultJson::Serialize(theirs)};
    });
}

RecordVersions RecordVersions::EventVersions(std::string_view uid, std::string_view base, std::string_view local,
                                             std::string_view remote) {
    return Guarded(base, local, remote, [&](const TextList& b, const TextList& l, const TextList& r) {
        // Element 0 is the calendar. A move on either side rules out a merge by parts, so Row can
        // write the base's calendar for both candidates.
        if (l[0] != b[0] || r[0] != b[0]) return RecordVersions{};
        auto baseParts = EventParts::Read(b[1], uid);
        auto localParts = EventParts::Read(l[1], uid);
        auto remoteParts = EventParts::Read(r[1], uid);
        if (!baseParts || !localParts || !remoteParts) return RecordVersions{};
        // Row writes the base's header and MergeBlock the base's Extra, so a change to either here
        // would be lost; such events are left to the whole-record path.
        for (const EventParts* side : {&*localParts, &*remoteParts})
            if (side->Header != baseParts->Header || side->Master.Extra != baseParts->Master.Extra)
                return RecordVersions{};
        const EventSide mine{local, std::move(*localParts)};
        const EventSide theirs{remote, std::move(*remoteParts)};
        return RecordVersions{true, Row(uid, b[0], *baseParts, mine, theirs, mine, theirs),
                              Row(uid, b[0], *baseParts, theirs, mine, mine, theirs)};
    });
}

RecordVersions RecordVersions::ContactVersions(std::string_view base, std::string_view local,
                                               std::string_view remote) {
    return Guarded(base, local, remote, [&](const TextList& b, const TextList& l, const TextList& r) {
        const ContactCard was = ContactFamilies::ContactRow(b);
        const ContactCard mine = ContactFamilies::ContactRow(l);
        const ContactCard theirs = ContactFamilies::ContactRow(r);
        // A rebuilt card takes these three from the base, which is right only while all sides
        // agree on them.
        for (const ContactCard* side : {&mine, &theirs})
            if (side->Url != was.Url || side->ETag != was.ETag || side->Original != was.Original)
                return RecordVersions{};
        // Only canonical card JSON: a text the writer would not give back could hide what changed.
        if (DavJson::Write(mine) != l[0] || DavJson::Write(theirs) != r[0]) return RecordVersions{};

        // Names are kept in order of first appearance, base first, then local, then remote, and
        // both candidates are filled in that order.
        std::vector<std::string> keys;
        std::set<std::string_view> seen;
        for (const ContactCard* card : {&was, &mine, &theirs})
            for (const auto& [key, value] : *card->Fields)
                if (seen.insert(key).second) keys.push_back(key);
        // One changed field marks its whole family. If local edits one field of a family and
        // remote another, the first candidate takes both from local and the second both from
        // remote, never a mix of the two.
        std::map<std::string, std::pair<bool, bool>> changed;  // family to (local changed, remote changed)
        for (const std::string& key : keys) {
            auto& [here, there] = changed[ContactFamilies::Family(key)];
            const std::string* before = was.Fields->Find(key);
            const auto differs = [&](const ContactCard& card) {
                const std::string* now = card.Fields->Find(key);
                return before == nullptr ? now != nullptr : now == nullptr || *now != *before;
            };
            here = here || differs(mine);
            there = there || differs(theirs);
        }
        ContactFields localFields, remoteFields;
        for (const std::string& key : keys) {
            const auto& [here, there] = changed[ContactFamilies::Family(key)];
            // A side that did not change the family yields to the other. A field the chosen side
            // lacks is not set, so deletions carry over.
            if (const std::string* value = (here ? mine : theirs).Fields->Find(key)) localFields.Set(key, *value);
            if (const std::string* value = (there ? theirs : mine).Fields->Find(key)) remoteFields.Set(key, *value);
        }
        const std::string& baseMark = b[1];
        // The mark follows the same rule: with base p, local p and remote q both candidates get q;
        // with local r and remote q they get r and q.
        const std::string localMark = l[1] == baseMark ? r[1] : l[1];
        const std::string remoteMark = r[1] != baseMark ? r[1] : l[1];

        const auto row = [&](ContactFields fields, const std::string& mark) {
            // A candidate that matches a side is returned as that side's own text, remote first,
            // and only a real mixture is serialized anew.
            if (mark == r[1] && fields == *theirs.Fields) return std::string(remote);
            if (mark == l[1] && fields == *mine.Fields) return std::string(local);
            const ContactCard card(std::move(fields), was.Url, was.ETag, was.Original);
            return VaultJson::Serialize(TextList{DavJson::Write(card), mark});
        };
        return RecordVersions{true, row(std::move(localFields), localMark), row(std::move(remoteFields), remoteMark)};
    });
}

}  // namespace tarnwick
