#pragma once
// Helpers of the calendar tests: fixtures, the machine's zone for one test, and the check that a
// text we wrote reads back through libical without a parse error.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "calendar/DateTime.h"
#include "calendar/TimeZones.h"

namespace tarnwick::testing {

inline std::string Fixture(const std::string& name) {
    const char* root = std::getenv("TARNWICK_SOURCE_DIR");
    const std::string path = std::string(root ? root : ".") + "/core/calendar/tests/fixtures/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) ADD_FAILURE() << "missing fixture " << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A local wall-clock time, as the calendar views hand them in.
inline DateTime At(int y, int mo, int d, int h = 0, int mi = 0) {
    return DateTime::Of(y, mo, d, h, mi, 0, DateKind::Local);
}

// The machine's zone for the scope of one test.
class LocalZone {
  public:
    explicit LocalZone(const std::string& id) : previous_(TimeZones::LocalId()) { TimeZones::SetLocalId(id); }
    ~LocalZone() { TimeZones::SetLocalId(previous_); }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

  private:
    std::string previous_;
};

// The parse errors libical records in a component and its children, less one: an empty SUMMARY or
// LOCATION, which RFC 5545 allows (a text value may be empty) and libical reads as absent.
inline int ParseErrors(icalcomponent* c) {
    int errors = 0;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_XLICERROR_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_XLICERROR_PROPERTY)) {
        const std::string what = icalproperty_get_xlicerror(p) ? icalproperty_get_xlicerror(p) : "";
        if (what.rfind("No value for SUMMARY property", 0) != 0 &&
            what.rfind("No value for LOCATION property", 0) != 0)
            ++errors;
    }
    for (icalcomponent* k = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT); k;
         k = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT))
        errors += ParseErrors(k);
    return errors;
}

// A text we write must be one VCALENDAR that libical reads without any other X-LIC-ERROR.
inline ::testing::AssertionResult ParsesCleanly(const std::string& text) {
    icalcomponent* root = icalparser_parse_string(text.c_str());
    if (!root) return ::testing::AssertionFailure() << "libical read nothing from\n" << text;
    if (icalcomponent_isa(root) != ICAL_VCALENDAR_COMPONENT) {
        icalcomponent_free(root);
        return ::testing::AssertionFailure() << "not one VCALENDAR:\n" << text;
    }
    const int errors = ParseErrors(root);
    icalcomponent_free(root);
    if (errors) return ::testing::AssertionFailure() << errors << " parse errors in\n" << text;
    return ::testing::AssertionSuccess();
}

inline std::string Crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace tarnwick::testing
