/*
 * Answers Microsoft Graph calendar and contact requests from a mailbox kept in a JSON file, using
 * a Python handler given to the HTTPS fake. The C++ methods and the handler meet in the files of
 * the fake's root folder: Configure puts a mailbox there, each request loads it again, writes save
 * it back, and State reads the result. A request passes the Prefer header check, then the bearer
 * token check, then the lookup of answers set by hand, before the mailbox serves it. Configure
 * comes before the first request, because a token's user must match the mailbox's "user".
 */
#include "support/GraphFake.h"

#include <fstream>

namespace tarnwick::testing {
namespace {

// The handler of the HTTPS fake. graph.json in the fake's folder holds the mailbox and the switches;
// the identity platform's state.json (its folder in identity.txt) tells which tokens it issued.
constexpr const char* kHandler = R"PY(
import datetime, json, os, re, threading, time, urllib.parse, zoneinfo

lock = threading.Lock()
# Paged reads of thousands of items: answers without the delayed-ACK wait.
NO_DELAY = True
BASE = "https://graph.microsoft.com/v1.0/me/"
# The Windows zone names the tests write, as CLDR maps them.
ZONES = {"UTC": "UTC", "Romance Standard Time": "Europe/Paris", "W. Europe Standard Time": "Europe/Berlin",
         "GMT Standard Time": "Europe/London", "Pacific Standard Time": "America/Los_Angeles",
         "Tokyo Standard Time": "Asia/Tokyo"}

def load(path, default):
    try:
        with open(path) as f:
            return json.load(f)
    except FileNotFoundError:
        return default

def save(root, value):
    with open(os.path.join(root, "graph.tmp"), "w") as f:
        json.dump(value, f)
    os.replace(os.path.join(root, "graph.tmp"), os.path.join(root, "graph.json"))

def error(status, code):
    return (status, "application/json", json.dumps({"error": {"code": code, "message": code}}))

def ok(status, value):
    return (status, "application/json", json.dumps(value))

def utc_text(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%S") + ".0000000"

def parse_time(text):
    return datetime.datetime.fromisoformat(text.split(".")[0])

def to_utc(value):
    zone = ZONES.get(value.get("timeZone"))
    if zone is None:
        raise ValueError("zone")
    local = parse_time(value["dateTime"]).replace(tzinfo=zoneinfo.ZoneInfo(zone))
    return {"dateTime": utc_text(local.astimezone(datetime.timezone.utc)), "timeZone": "UTC"}

def now_text():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")

def permitted(root, headers, data, area, write):
    auth = headers.get("authorization", "")
    if not auth.startswith("Bearer "):
        return error(401, "InvalidAuthenticationToken")
    identity = open(os.path.join(root, "identity.txt")).read().strip()
    entry = load(os.path.join(identity, "state.json"), {}).get("access", {}).get(auth[7:])
    if entry is None or entry["user"].lower() != data.get("user", "").lower():
        return error(401, "InvalidAuthenticationToken")
    granted = [s.rsplit("/", 1)[-1] for s in entry["scope"].split()]
    wanted = [area + ".ReadWrite"] if write else [area + ".ReadWrite", area + ".Read", area + ".ReadBasic"]
    if not any(w in granted for w in wanted):
        return error(403, "ErrorAccessDenied")
    return None

def page(data, path, query, items):
    top = int(query.get("$top", "10"))
    size = min(top, data.get("page_size") or top)
    skip = int(query.get("$skip", "0"))
    value = items[skip:skip + size]
    answer = {"@odata.context": BASE + "$metadata", "value": value}
    if skip + size < len(items):
        safe = "=" if data.get("reencode") else ""
        link = "/".join(urllib.parse.quote(s, safe=safe) for s in path)
        rest = [(k, v) for k, v in query.items() if k != "$skip"] + [("$skip", str(skip + size))]
        answer["@odata.nextLink"] = BASE + link + "?" + urllib.parse.urlencode(rest, safe="$,:()'")
    return ok(200, answer)

def selected(item, query):
    if "$select" not in query:
        return item
    names = query["$select"].split(",")
    return {k: v for k, v in item.items() if k in names or k == "@odata.etag"}

def default_calendar(data):
    for c in data.get("calendars", []):
        if c.get("isDefaultCalendar"):
            return c["id"]
    return ""

def find_event(data, calendar, eid):
    for e in data.setdefault("events", {}).setdefault(calendar, []):
        if e["id"] == eid:
            return e
    return None

def bump(data, event):
    data["counter"] = data.get("counter", 100) + 1
    event["@odata.etag"] = 'W/"' + str(data["counter"]) + '"'
    event["changeKey"] = str(data["counter"])
    event["lastModifiedDateTime"] = now_text()

def as_served(recurrence):
    # Graph fills in every member of its pattern and range types.
    pattern = dict({"type": "daily", "interval": 1, "month": 0, "dayOfMonth": 0, "firstDayOfWeek": "sunday",
                    "index": "first"}, **recurrence.get("pattern", {}))
    pattern.setdefault("daysOfWeek", [])
    rng = dict({"type": "noEnd", "startDate": "0001-01-01", "endDate": "0001-01-01",
                "recurrenceTimeZone": "UTC", "numberOfOccurrences": 0}, **recurrence.get("range", {}))
    return {"pattern": pattern, "range": rng}

def apply(event, body):
    for name in ("subject", "isAllDay"):
        if name in body:
            event[name] = body[name]
    if "location" in body:
        event["location"] = {"displayName": body["location"].get("displayName", ""), "locationType": "default"}
        event["locations"] = [event["location"]] if event["location"]["displayName"] else []
    for name in ("start", "end"):
        if name in body:
            event[name] = to_utc(body[name])
    if "recurrence" in body:
        event["recurrence"] = as_served(body["recurrence"]) if body["recurrence"] else None

def late(data, method):
    # The change is made, then the answer comes too late for the client, which has given up on it.
    seconds = data.get("delay", {}).get(method, 0)
    if seconds:
        time.sleep(seconds)

# singleValueExtendedProperties: a named property's id as Graph hands it back (the GUID upper-cased),
# the one $filter form that finds items by a property's value, and the $expand form that returns it.
MARK_FILTER = re.compile(r"singleValueExtendedProperties/Any\(ep: ep/id eq '([^']*)' and ep/value eq '([^']*)'\)")
MARK_EXPAND = re.compile(r"singleValueExtendedProperties\(\$filter=id eq '([^']*)'\)")

def marked(pid):
    return re.sub(r"\{[^}]*\}", lambda m: m.group(0).upper(), pid)

def shown(contact, query):
    # Extended properties are never part of an item unless asked for with $expand.
    item = selected({k: v for k, v in contact.items() if k != "singleValueExtendedProperties"}, query)
    if "$expand" in query:
        wanted = MARK_EXPAND.fullmatch(query["$expand"])
        if wanted is None:
            raise ValueError("expand")
        found = [p for p in contact.get("singleValueExtendedProperties", [])
                 if p["id"].lower() == wanted.group(1).lower()]
        if found:
            item["singleValueExtendedProperties"] = found
    return item

def contact_item(root, data, method, headers, body, path, query):
    folder = path[1] if len(path) == 4 else ""
    contacts = data.setdefault("contacts", {}).setdefault(folder, [])
    found = [c for c in contacts if c["id"] == path[-1]]
    if not found:
        return error(404, "ErrorItemNotFound")
    contact = found[0]
    if method == "GET":
        try:
            return ok(200, shown(contact, query))
        except ValueError:
            return error(400, "ErrorInvalidRequest")
    if headers.get("if-match") not in (None, contact["@odata.etag"]):
        return error(412, "ErrorIrresolvableConflict")
    if method == "PATCH":
        for k, v in json.loads(body).items():
            contact[k] = v
        bump(data, contact)
        save(root, data)
        late(data, "PATCH")
        return ok(200, shown(contact, {}))
    if method == "DELETE":
        data["contacts"][folder] = [c for c in contacts if c["id"] != contact["id"]]
        save(root, data)
        return (204, None, "")
    return error(405, "ErrorInvalidRequest")

def handle(method, target, headers, body, root):
    with lock:
        data = load(os.path.join(root, "graph.json"), {})
        path_text, _, query_text = target.partition("?")
        if not path_text.startswith("/v1.0/me/"):
            return None
        path = [urllib.parse.unquote(s) for s in path_text[len("/v1.0/me/"):].split("/")]
        query = dict(urllib.parse.parse_qsl(query_text, keep_blank_values=True))
        if headers.get("prefer") != 'IdType="ImmutableId"':
            return error(400, "ErrorInvalidRequest")
        area = "Contacts" if path[0].startswith("contact") else "Calendars"
        refused = permitted(root, headers, data, area, method != "GET")
        if refused:
            return refused
        answers = load(os.path.join(root, "answers.json"), {})
        if (method + " " + target) in answers or (method + " " + path_text) in answers:
            return None

        if path == ["calendars"] and method == "GET":
            return page(data, path, query, data.get("calendars", []))
        if path[-1] == "calendarView" and method == "GET":
            calendar = path[1] if len(path) == 3 else default_calendar(data)
            start, end = parse_time(query["startDateTime"][:-1]), parse_time(query["endDateTime"][:-1])
            items = [e for e in data.get("events", {}).get(calendar, []) if e.get("type") != "seriesMaster" and
                     parse_time(e["start"]["dateTime"]) < end and parse_time(e["end"]["dateTime"]) > start]
            return page(data, path, query, items)
        if path[0] in ("calendar", "calendars") and "events" in path:
            calendar = path[1] if path[0] == "calendars" else default_calendar(data)
            at = path.index("events")
            events = data.setdefault("events", {}).setdefault(calendar, [])
            if len(path) == at + 1 and method == "POST":
                sent = json.loads(body)
                for e in events:
                    if sent.get("transactionId") and e.get("transactionId") == sent["transactionId"]:
                        late(data, "POST")
                        return ok(201, e)
                data["ids"] = data.get("ids", 0) + 1
                event = {"id": "AAMkADg" + str(data["ids"]) + "AAA=", "subject": "", "isCancelled": False,
                         "isOrganizer": True, "isOnlineMeeting": False, "attendees": [], "locations": [],
                         "type": "seriesMaster" if sent.get("recurrence") else "singleInstance",
                         "seriesMasterId": None, "recurrence": None, "isAllDay": False,
                         "transactionId": sent.get("transactionId")}
                apply(event, sent)
                bump(data, event)
                events.append(event)
                save(root, data)
                late(data, "POST")
                return ok(201, event)
            if len(path) != at + 2:
                return error(400, "ErrorInvalidRequest")
            event = find_event(data, calendar, path[at + 1])
            if event is None:
                return error(404, "ErrorItemNotFound")
            if method == "GET":
                return ok(200, event)
            if headers.get("if-match") != event["@odata.etag"]:
                return error(412, "ErrorIrresolvableConflict")
            if method == "PATCH":
                apply(event, json.loads(body))
                bump(data, event)
                save(root, data)
                late(data, "PATCH")
                return ok(200, event)
            if method == "DELETE":
                data["events"][calendar] = [e for e in events if e["id"] != event["id"] and
                                            e.get("seriesMasterId") != event["id"]]
                save(root, data)
                return (204, None, "")
            return error(405, "ErrorInvalidRequest")
        if path[0] == "contactFolders" and path[-1] in ("contactFolders", "childFolders") and method == "GET":
            parent = path[1] if len(path) == 3 else None
            items = [{"id": f["id"], "displayName": f["displayName"]} for f in data.get("folders", [])
                     if f.get("parent") == parent]
            return page(data, path, query, items)
        if "contacts" in path and path.index("contacts") == len(path) - 2:
            return contact_item(root, data, method, headers, body, path, query)
        if path[-1] == "contacts" and method == "POST":
            folder = path[1] if len(path) == 3 else ""
            sent = json.loads(body)
            data["ids"] = data.get("ids", 0) + 1
            contact = {"id": "AAMkCt" + str(data["ids"]) + "AAA=", "displayName": None, "givenName": None,
                       "surname": None, "emailAddresses": [], "businessPhones": [], "homePhones": [],
                       "mobilePhone": None}
            for k, v in sent.items():
                if k == "singleValueExtendedProperties":
                    contact[k] = [{"id": marked(p["id"]), "value": p["value"]} for p in v]
                elif k == "emailAddresses":
                    contact[k] = [dict({"name": a["address"]}, **a) for a in v]
                else:
                    contact[k] = v
            bump(data, contact)
            data.setdefault("contacts", {}).setdefault(folder, []).append(contact)
            save(root, data)
            late(data, "POST")
            return ok(201, shown(contact, {}))
        if path[-1] == "contacts" and method == "GET" and "$filter" in query:
            folder = path[1] if len(path) == 3 else ""
            wanted = MARK_FILTER.fullmatch(query["$filter"])
            if wanted is None:
                return error(400, "ErrorInvalidUrlQueryFilter")
            items = [selected(c, query) for c in data.get("contacts", {}).get(folder, [])
                     if any(p["id"].lower() == wanted.group(1).lower() and p["value"] == wanted.group(2)
                            for p in c.get("singleValueExtendedProperties", []))]
            return page(data, path, query, items)
        if path[-1] == "contacts" and method == "GET":
            folder = path[1] if len(path) == 3 else ""
            empty = data.get("empty_once", [])
            if folder in empty:
                empty.remove(folder)
                save(root, data)
                return page(data, path, query, [])
            items = [selected(c, query) for c in data.get("contacts", {}).get(folder, [])]
            return page(data, path, query, items)
        return error(400, "ErrorInvalidRequest")
)PY";

}  // namespace

GraphFake::GraphFake(const TestCa::Issued& certificate, const std::filesystem::path& identityRoot)
    : fake_(certificate, kHandler) {
    // The handler opens identity.txt without a fallback, unlike graph.json, so it must exist
    // before the first request that carries a bearer token. The stream is a temporary, so the text
    // is flushed and the file closed when this statement ends. The file holds the path, not a copy
    // of the tokens.
    std::ofstream(fake_.Root() / "identity.txt") << identityRoot.string();
}

// Replaces the whole mailbox and all switches; nothing is merged. The "counter" and "ids" that the
// handler keeps in the same file go too, so unless the settings carry them the next write gets
// etag W/"101" and the next created item number 1. "page_size" caps what the client asks for with
// $top: five events with "page_size" 2 come as pages of 2, 2 and 1, linked by $skip=2 and $skip=4,
// the last without a next link. The handler's lock does not cover this method, so call it between
// requests, not during one.
void GraphFake::Configure(const nlohmann::json& settings) {
    // This overload of remove reports a failure here instead of throwing, and the value is not
    // looked at, so the new mailbox is written either way. Having no answers.json yet is the
    // normal case and not an error.
    std::error_code ignored;
    // Answers set by hand win over the mailbox: when "GET /v1.0/me/calendars", say, is a key in
    // answers.json, with or without its query, the handler steps aside once the token check has
    // passed. Entries left from earlier settings would hide the new mailbox, so they go first. It
    // follows that such answers have to be set after Configure, not before it.
    std::filesystem::remove(fake_.Root() / "answers.json", ignored);
    { std::ofstream(fake_.Root() / "graph.tmp") << settings.dump(); }
    // The settings are complete and closed in graph.tmp by now, and the rename puts them in place
    // of the old graph.json in one step. A request therefore loads either the old mailbox or the
    // new one. Writing graph.json directly could let the handler read half a document, and its
    // load() falls back to an empty mailbox only when the file is missing, not when the JSON is
    // broken. A failed rename throws.
    std::filesystem::rename(fake_.Root() / "graph.tmp", fake_.Root() / "graph.json");
}

// Returns the mailbox as the handler last saved it, as a snapshot that later requests do not
// change. Expect the stored form, not the sent one: an event posted for 09:00 "Romance Standard
// Time" in January is found at 08:00 UTC. Events lie under "events" by calendar id, contacts under
// "contacts" by folder id, with "" for the default folder. A write delayed by "delay" is visible
// here before its client gets the answer, because the handler saves first and then waits.
nlohmann::json GraphFake::State() const {
    // Read again on each call, without the handler's lock. That works because both writers fill
    // graph.tmp and then swap it in, so this name leads to a whole document.
    std::ifstream in(fake_.Root() / "graph.json");
    // No file means that neither Configure nor a write has happened yet. The empty object matches
    // what the handler assumes in that case, and lets a test look up members without a null check.
    // Text that is not JSON makes parse throw.
    return in ? nlohmann::json::parse(in) : nlohmann::json::object();
}

// Builds one event in the stored form, ready for the "events" list of a calendar. The times are
// UTC without fraction or suffix, such as "2026-03-01T09:00:00", and allDay sets the flag without
// moving them, so the caller passes midnights for an all-day event. Keep etag at 100 or below when
// "counter" is not set: the first write gives W/"101", and an event seeded with 101 would keep its
// etag through that change, so a stale If-Match would still pass.
nlohmann::json GraphFake::Event(const std::string& id, const std::string& subject, const std::string& startUtc,
                                const std::string& endUtc, bool allDay, int etag) {
    // A single event outside any series. For a series the caller changes "type" and
    // "seriesMasterId" afterwards: calendarView leaves out items of type "seriesMaster", and
    // deleting a master also removes the events that name it. The seven-digit fraction is what the
    // handler writes itself and cuts off at the dot when it compares times. The empty lists are
    // spelled array() because bare braces would not make a JSON array.
    return {{"id", id},
            {"@odata.etag", "W/\"" + std::to_string(etag) + "\""},
            {"changeKey", std::to_string(etag)},
            {"subject", subject},
            {"location", {{"displayName", ""}, {"locationType", "default"}}},
            {"locations", nlohmann::json::array()},
            {"start", {{"dateTime", startUtc + ".0000000"}, {"timeZone", "UTC"}}},
            {"end", {{"dateTime", endUtc + ".0000000"}, {"timeZone", "UTC"}}},
            {"isAllDay", allDay},
            {"isCancelled", false},
            {"isOrganizer", true},
            {"isOnlineMeeting", false},
            {"attendees", nlohmann::json::array()},
            {"type", "singleInstance"},
            {"seriesMasterId", nullptr},
            {"recurrence", nullptr},
            {"lastModifiedDateTime", "2026-01-01T10:00:00Z"}};
}

nlohmann::json GraphFake::Contact(const std::string& id, const std::string& displayName, int etag) {
    // "personalNotes" shows whether a client limits its fields: a GET with $select drops it unless
    // it is named, while a GET without $select returns it. The etag survives any $select, but
    // "changeKey" has to be asked for. In "emailAddresses" the outermost braces of the value make
    // the list and the next pair the one object in it; with one pair fewer it would be a plain
    // object.
    return {{"id", id},
            {"@odata.etag", "W/\"" + std::to_string(etag) + "\""},
            {"changeKey", std::to_string(etag)},
            {"displayName", displayName},
            {"givenName", displayName},
            {"surname", ""},
            {"emailAddresses", {{{"name", displayName}, {"address", id + "@example.test"}}}},
            {"businessPhones", nlohmann::json::array()},
            {"homePhones", nlohmann::json::array()},
            {"personalNotes", "not selected"}};
}

}  // namespace tarnwick::testing
