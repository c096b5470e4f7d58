#pragma once
// The field-wise merge of one record that both sides changed since the base: calendars by name and
// colour, events component by component and property by property, contacts by field family. Each
// function returns the two versions a three-way merge would settle on: the local value with the remote
// side's changes folded in where the local side left a part alone, and the reverse. Equal versions
// merge without a conflict; different ones become the conflict's shown values.
//
// Failures: none. A value that is not the expected two-element array, an event text that does not
// split into plain components (EventParts), a merged event text with another UID, with participants or
// without one master, a card whose JSON is not the canonical writer's: the versions are not ok and the
// caller treats the record as a whole. Only running out of memory passes through.
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct RecordVersions {
    bool Ok = false;
    std::optional<std::string> Local;
    std::optional<std::string> Remote;

    bool Equal() const { return Ok && Local == Remote; }

    // [name, colour]: each element from the side that changed it.
    static RecordVersions CalendarVersions(std::string_view base, std::string_view local, std::string_view remote);
    // [portable calendar id, iCalendar text] of the event `uid`; the calendar must be the same in all three.
    static RecordVersions EventVersions(std::string_view uid, std::string_view base, std::string_view local,
                                        std::string_view remote);
    // [card JSON, favourite mark]: each field family and the mark from the side that changed it.
    static RecordVersions ContactVersions(std::string_view base, std::string_view local, std::string_view remote);
};

}  // namespace tarnwick
