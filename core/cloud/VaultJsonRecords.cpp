// The vault JSON of the records the settings carry as texts or that other files keep: contact cards,
// the paused-accounts record, the backup plan and the category set; and the contract's type lookup.
#include <charconv>
#include <ctime>
#include <typeindex>
#include <unordered_map>

#include "cloud/VaultJson.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace vault_json {
namespace {

using json = nlohmann::json;

// Cards keep server texts as received, which may be malformed UTF-8: written as the store keeps them,
// with U+FFFD for each bad sequence, so that every device writes the same bytes.
void CardText(JsonWriter& w, std::string_view text) {
    // Well-formed text is passed on as it is; only malformed text pays for a repaired copy.
    if (IsValidUtf8(text))
        w.String(text);
    else
        w.String(ToValidUtf8(text));
}

void OptCardText(JsonWriter& w, const std::optional<std::string>& v) {
    if (v)
        CardText(w, *v);
    else
        w.Null();
}

// Keeps the last two decimal digits, with a leading zero: 7 gives "07", 45 gives "45".
std::string TwoDigits(unsigned v) {
    return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

// The ISO 8601 round-trip form of a UTC time: "2024-05-01T08:00:00.0000000Z".
std::string RoundTrip(std::chrono::sys_seconds t) {
    // floor goes to the earlier day, so times before 1970 keep a time of day that is not negative:
    // one second before the epoch is 1969-12-31 at 23:59:59.
    const auto day = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{t - day};
    const int year = static_cast<int>(date.year());
    std::string out = std::to_string(year);
    // Pads the year to four places, 987 to "0987". The min keeps the unsigned subtraction from
    // wrapping when the year has more than four characters.
    out.insert(0, 4 - std::min<std::size_t>(4, out.size()), '0');
    // The time holds whole seconds, so the seven fraction digits are constant zeros.
    return out + "-" + TwoDigits(static_cast<unsigned>(date.month())) + "-" +
           TwoDigits(static_cast<unsigned>(date.day())) + "T" + TwoDigits(time.hours().count()) + ":" +
           TwoDigits(time.minutes().count()) + ":" + TwoDigits(time.seconds().count()) + ".0000000Z";
}

// The same time as the machine's local wall clock with its offset: "2024-05-01T10:00:00.0000000+02:00",
// which reads back to the same instant, so to the same local time.
std::string RoundTripLocal(std::chrono::sys_seconds t) {
    const std::time_t instant = t.time_since_epoch().count();
    std::tm local{};
    ::localtime_r(&instant, &local);
    // tm_gmtoff counts seconds east of UTC. Sign and size are split so that the division and
    // remainder work on a positive number: -12600 gives -210 minutes, magnitude 210, written
    // "-03:30".
    const long offset = local.tm_gmtoff / 60, magnitude = offset < 0 ? -offset : offset;
    // Shifting the instant by the offset and formatting it as if it were UTC yields the local
    // clock: 08:00 UTC with 7200 seconds becomes 10:00. The "Z" would then be untrue, so the
    // offset replaces it.
    std::string text = RoundTrip(t + std::chrono::seconds(local.tm_gmtoff));
    text.pop_back();  // the "Z" of UTC
    return text + (offset < 0 ? "-" : "+") + TwoDigits(static_cast<unsigned>(magnitude / 60)) + ":" +
           TwoDigits(static_cast<unsigned>(magnitude % 60));
}

// Reads a number that must fill exactly count characters. The bounds are checked before pointers
// are formed, and the end is compared because from_chars would take the 1 of "1x" and stop there
// without an error.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
    int v = 0;
    if (at + count > text.size()) throw JsonException();
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + count, v);
    if (ec != std::errc() || end != text.data() + at + count) throw JsonException();
    return v;
}

// Any ISO 8601 date and time with an optional fraction (dropped) and zone ("Z", "+02:00"); without a
// zone the time is taken as UTC.
std::chrono::sys_seconds FromRoundTrip(std::string_view text) {
    // 19 characters are the shortest full form, "2024-05-01T08:00:00". The length is tested first,
    // so the separator positions after it can be indexed.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':')
        throw JsonException();
    const std::chrono::year_month_day date{std::chrono::year(Digits(text, 0, 4)),
                                           std::chrono::month(static_cast<unsigned>(Digits(text, 5, 2))),
                                           std::chrono::day(static_cast<unsigned>(Digits(text, 8, 2)))};
    const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
    // date.ok() catches days the month does not have, such as 30 February. A leap second written
    // as 60 is refused too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) throw JsonException();
    std::size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        // The first step passes the point itself, the following ones its digits. If the position
        // is still 20 afterwards, no digit followed the point, as in "08:00:00.Z", and the text is
        // refused.
        do ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9');
        if (at == 20) throw JsonException();
    }
    std::chrono::seconds offset{0};
    if (at < text.size() && text[at] == 'Z') {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        // The offset must be the last six characters, so "+0200" and "+02" fail. The length test
        // runs first and keeps text[at + 3] within the text.
        if (at + 6 != text.size() || text[at + 3] != ':') throw JsonException();
        const int hours = Digits(text, at + 1, 2), minutes = Digits(text, at + 4, 2);
        if (hours > 14 || minutes > 59) throw JsonException();
        offset = std::chrono::hours(hours) + std::chrono::minutes(minutes);
        if (text[at] == '-') offset = -offset;
        at += 6;
    }
    // Whatever follows the zone, even a space, makes the text invalid.
    if (at != text.size()) throw JsonException();
    // The offset is subtracted to get back to UTC: 10:00 with +02:00 is 08:00, and 10:00 with
    // -03:30 is 13:30.
    return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second) - offset;
}

}  // namespace

void Write(JsonWriter& w, const ContactCard& v) {
    w.BeginObject();
    w.Name("Fields");
    w.BeginObject();
    for (const auto& [key, value] : *v.Fields) {
        w.Name(IsValidUtf8(key) ? key : ToValidUtf8(key));
        CardText(w, value);
    }
    w.EndObject();
    w.Name("Url"); OptCardText(w, v.Url);
    w.Name("ETag"); OptCardText(w, v.ETag);
    w.Name("Original"); OptCardText(w, v.Original);
    // Computed from the card: written for readers of the file, never read back.
    w.Name("Summary"); CardText(w, v.Summary());
    w.Name("FullName"); CardText(w, v.FullName());
    w.Name("Display"); CardText(w, v.Display());
    w.EndObject();
}

// A card without "Fields" gets an empty set of fields. A field whose value is null reads as empty
// text, while a number or other type fails the whole card.
ContactCard Read(const json& j, Tag<ContactCard>) {
    const JsonFields f(j);
    ContactFields fields;
    if (const json* found = f.Find("Fields")) {
        if (!found->is_object()) throw JsonException();
        for (const auto& [key, value] : found->items())
            fields.Set(key, value.is_null() ? std::string() : JsonFields::AsText(value));
    }
    return ContactCard(std::move(fields), f.OptText("Url"), f.OptText("ETag"), f.OptText("Original"));
}

void Write(JsonWriter& w, const PausedAccounts& v) {
    w.BeginObject();
    w.Name("Active");
    if (v.Active) Write(w, *v.Active);
    else w.Null();
    w.Name("Accounts");
    if (v.Accounts) Write(w, *v.Accounts);
    else w.Null();
    w.Name("Records");
    if (v.Records) Write(w, *v.Records);
    else w.Null();
    w.EndObject();
}

// Keeps null apart from empty: a member written as null comes back as none, an empty list comes
// back as an empty list.
PausedAccounts Read(const json& j, Tag<PausedAccounts>) {
    const JsonFields f(j);
    return {OptRead<TextList>(f, "Active"), OptRead<std::vector<CloudAccount>>(f, "Accounts"),
            OptRead<TextMap>(f, "Records")};
}

void Write(JsonWriter& w, const BackupSchedule& v) {
    w.BeginObject();
    w.Name("Id"); w.String(v.Id);
    w.Name("Folder"); w.String(v.Folder);
    w.Name("Hour"); w.Number(v.Hour);
    w.Name("Weekday");
    if (v.Weekday) w.Number(*v.Weekday);
    else w.Null();
    w.Name("Keep"); w.Number(v.Keep);
    // The text depends on the time zone of the machine that writes it; the instant it stands for
    // does not.
    w.Name("Created"); w.String(RoundTripLocal(v.Created));
    w.EndObject();
}

BackupSchedule Read(const json& j, Tag<BackupSchedule>) {
    const JsonFields f(j);
    BackupSchedule s;
    s.Id = f.Guid("Id");
    s.Folder = f.Text("Folder");
    s.Hour = f.Int32("Hour");
    // Find is used rather than Int32, which would turn an absent weekday into 0 and refuse the
    // null that Write puts out for none.
    if (const json* weekday = f.Find("Weekday")) s.Weekday = JsonFields::ToInt32(JsonFields::AsInt64(*weekday));
    s.Keep = f.Int32("Keep");
    // Without "Created" the schedule keeps the value it was constructed with; a text that is not a
    // valid time is a JsonException.
    if (auto created = f.OptText("Created")) s.Created = FromRoundTrip(*created);
    return s;
}

void Write(JsonWriter& w, const BackupSchedule::Plan& v) {
    w.BeginObject();
    w.Name("Schedule"); Write(w, v.Schedule);
    w.Name("Key"); w.String(v.Key);
    w.EndObject();
}

BackupSchedule::Plan Read(const json& j, Tag<BackupSchedule::Plan>) {
    const JsonFields f(j);
    BackupSchedule::Plan plan;
    // An absent or null schedule leaves the default one in place, so a plan can still be read from
    // it.
    if (auto schedule = OptRead<BackupSchedule>(f, "Schedule")) plan.Schedule = std::move(*schedule);
    plan.Key = f.Text("Key");
    return plan;
}

void Write(JsonWriter& w, SyncParts v) { w.Number(Bits(v)); }

SyncParts Read(const json& j, Tag<SyncParts>) {
    // Checks for a whole number in the 32-bit range, not which bits are set in it.
    return static_cast<SyncParts>(JsonFields::ToInt32(JsonFields::AsInt64(j)));
}

}  // namespace vault_json

const VaultJsonType& VaultJson::Info(std::type_index type) {
    using Form = VaultJsonType::Kind;
    // Built on the first call, which the language makes safe across threads, and constant
    // afterwards. Entries therefore keep their address, and the returned reference stays valid
    // after the call. The table is wider than the overloads in the header: bool, the integers and
    // Bytes have an entry here but no Read for their tag.
    static const std::unordered_map<std::type_index, VaultJsonType> kTypes{
        {typeid(CloudSettings), {"CloudSettings", Form::Object}},
        {typeid(CloudAccount), {"CloudAccount", Form::Object}},
        {typeid(CloudEndpoint), {"CloudEndpoint", Form::Object}},
        {typeid(CloudSignature), {"CloudSignature", Form::Object}},
        {typeid(CloudAppearance), {"CloudAppearance", Form::Object}},
        {typeid(PausedAccounts), {"PausedAccounts", Form::Object}},
        {typeid(ContactCard), {"ContactCard", Form::Object}},
        {typeid(BackupSchedule), {"BackupSchedule", Form::Object}},
        {typeid(BackupSchedule::Plan), {"BackupSchedule.Plan", Form::Object}},
        {typeid(DeviceIdentity), {"DeviceIdentity", Form::Object}},
        {typeid(DeviceState), {"DeviceState", Form::Object}},
        {typeid(CloudServer), {"CloudServer", Form::Number}},
        {typeid(SyncParts), {"SyncParts", Form::Number}},
        {typeid(std::vector<CloudAccount>), {"CloudAccountArray", Form::Array}},
        {typeid(TextList), {"StringArray", Form::Array}},
        {typeid(TextMap), {"StringMap", Form::Object}},
        {typeid(bool), {"Boolean", Form::Literal}},
        {typeid(std::int32_t), {"Int32", Form::Number}},
        {typeid(std::int64_t), {"Int64", Form::Number}},
        {typeid(std::optional<std::int64_t>), {"OptionalInt64", Form::Number}},
        {typeid(std::string), {"String", Form::String}},
        {typeid(Bytes), {"Bytes", Form::String}},
    };
    const auto found = kTypes.find(type);
    if (found == kTypes.end()) throw InvalidDataException("Type de données du coffre inconnu.");
    return found->second;
}

}  // namespace tarnwick
