#include "store/AvailabilityStore.h"

#include "base/Random.h"
#include "reader/WebAddress.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

// The absolute form of a calendar collection address: https with neither user information, query
// nor fragment, so a rule can only ever point at a plain collection of a server.
std::string CalendarAddress(std::string_view text) {
    const auto address = WebAddress::Parse(text);
    if (!address || address->Scheme != "https" || !address->UserInfo.empty() || !address->Query.empty() ||
        !address->Fragment.empty())
        throw ArgumentException();
    return address->Normalized();
}

}  // namespace

std::vector<AvailabilityRule> AvailabilityStore::AvailabilityRules(std::string_view space,
                                                                   std::optional<int> source) const {
    SqliteConnection connection = Open();
    SqliteStatement rows = connection.Prepare(
        "SELECT id,source,target,origin,destination,label,paused,include_details FROM availability_rules_v1 "
        "WHERE space=$space AND ($source IS NULL OR source=$source)");
    rows.Bind("$space", space);
    if (source) rows.Bind("$source", *source);
    else rows.BindNull("$source");
    std::vector<AvailabilityRule> rules;
    while (rows.Step())
        rules.push_back({rows.Text(0), std::string(space), rows.Int32(1), rows.Int32(2), rows.Text(3), rows.Text(4),
                         rows.Text(5), rows.Int64(6) != 0, rows.Int64(7) == 1});
    return rules;
}

AvailabilityRule AvailabilityStore::StartAvailability(std::string_view space, int source, int target,
                                                      std::string_view from, std::string_view to,
                                                      std::string_view label, bool includeDetails) const {
    if (IsWhiteSpace(space)) throw ArgumentException("space");
    if (IsWhiteSpace(label)) throw ArgumentException("label");
    const std::string origin = CalendarAddress(from);
    const std::string destination = CalendarAddress(to);
    if (origin == destination || source == target || source < 0 || target < 0) throw ArgumentException();
    AvailabilityRule rule{NewGuidHex(), std::string(space), source, target, origin, destination,
                          std::string(label), false, includeDetails};
    SqliteConnection connection = Open();
    const int written =
        connection
            .Prepare("INSERT OR IGNORE INTO availability_rules_v1(id,space,source,target,origin,destination,label,"
                     "include_details) SELECT $id,$space,$a,$b,$from,$to,$label,$details WHERE "
                     "(SELECT count(*) FROM dav WHERE account IN ($a,$b) AND service=1 AND enabled=1)=2")
            .Bind("$id", rule.Id)
            .Bind("$space", rule.Space)
            .Bind("$a", source)
            .Bind("$b", target)
            .Bind("$from", origin)
            .Bind("$to", destination)
            .Bind("$label", rule.Label)
            .Bind("$details", includeDetails)
            .Run();
    if (written != 1) throw InvalidOperationException();
    return rule;
}

void AvailabilityStore::StopAvailability(const AvailabilityRule& rule, bool pauseOnly) const {
    SqliteConnection connection = Open();
    connection
        .Prepare(std::string(pauseOnly ? "UPDATE availability_rules_v1 SET paused=1" : "DELETE FROM availability_rules_v1") +
                 " WHERE id=$id AND space=$space")
        .Bind("$id", rule.Id)
        .Bind("$space", rule.Space)
        .Run();
}

void AvailabilityStore::ResumeAvailability(const AvailabilityRule& rule) const {
    SqliteConnection connection = Open();
    connection
        .Prepare("UPDATE availability_rules_v1 SET paused=0,revision=revision+1 WHERE id=$id AND space=$space AND "
                 "paused=1")
        .Bind("$id", rule.Id)
        .Bind("$space", rule.Space)
        .Run();
}

std::pair<std::vector<AvailabilityCopy>, std::int64_t> AvailabilityStore::ReadCopies(
    const AvailabilityRule& rule) const {
    SqliteConnection connection = Open();
    SqliteStatement row = connection.Prepare(
        "SELECT revision,copies FROM availability_rules_v1 WHERE id=$id AND space=$space AND paused=0");
    row.Bind("$id", rule.Id).Bind("$space", rule.Space);
    if (!row.Step()) throw OperationCanceledException();
    return {AvailabilityJson::Read(row.TextView(1)), row.Int64(0)};
}

void AvailabilityStore::WriteCopies(const AvailabilityRule& rule, std::int64_t expectedRevision,
                                    const std::vector<AvailabilityCopy>& copies) const {
    SqliteConnection connection = Open();
    const int changed =
        connection
            .Prepare("UPDATE availability_rules_v1 SET copies=$copies,revision=revision+1 WHERE id=$id AND "
                     "space=$space AND paused=0 AND revision=$v")
            .Bind("$copies", AvailabilityJson::Write(copies))
            .Bind("$id", rule.Id)
            .Bind("$space", rule.Space)
            .Bind("$v", expectedRevision)
            .Run();
    if (changed != 1) throw OperationCanceledException();
}

}  // namespace tarnwick
