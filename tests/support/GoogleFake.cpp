#include "support/GoogleFake.h"

#include <fstream>

namespace tarnwick::testing {
namespace {

constexpr const char* kHandler = R"PY(
import base64, datetime, hashlib, json, os, secrets, threading, time, urllib.parse, zoneinfo
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

KEY = rsa.generate_private_key(public_exponent=65537, key_size=2048)
STRANGER = rsa.generate_private_key(public_exponent=65537, key_size=2048)
KID = "fake-key-1"
lock = threading.Lock()
codes, refresh_tokens, access_tokens = {}, {}, {}
ISSUER = "https://accounts.google.com"


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def number(n):
    return b64(n.to_bytes((n.bit_length() + 7) // 8, "big"))


def settings(root):
    try:
        with open(os.path.join(root, "config.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def json_answer(status, value, headers=None):
    return (status, "application/json; charset=utf-8", json.dumps(value), headers or {})


def id_token(cfg, client_id, email, nonce):
    spoil = cfg.get("id_token", "")
    now = int(time.time())
    claims = {"iss": "https://accounts.example.test" if spoil == "issuer" else ISSUER,
              "aud": "other.apps.googleusercontent.com" if spoil == "audience" else client_id,
              "azp": client_id, "sub": "1000" + str(abs(hash(email)) % 100000), "email": email,
              "email_verified": cfg.get("email_verified", True), "iat": now - 7200 if spoil == "expired" else now,
              "exp": now - 3600 if spoil == "expired" else now + 3600}
    if nonce is not None:
        claims["nonce"] = "another-nonce" if spoil == "nonce" else nonce
    signed = b64(json.dumps({"alg": "RS256", "kid": KID, "typ": "JWT"}).encode()) + "." + b64(
        json.dumps(claims).encode())
    key = STRANGER if spoil == "bad-signature" else KEY
    return signed + "." + b64(key.sign(signed.encode(), padding.PKCS1v15(), hashes.SHA256()))


def issue_access(cfg, scope, email):
    token = "ya29.fake-" + secrets.token_urlsafe(24)
    lifetime = cfg.get("expires_in", 3599)
    access_tokens[token] = {"scope": scope, "email": email, "expires": time.time() + lifetime}
    return token, lifetime


def authorize(cfg, q):
    one = lambda name: q.get(name, [None])[0]
    redirect = one("redirect_uri") or ""
    client = cfg.get("client_id")
    parsed = urllib.parse.urlsplit(redirect)
    if (one("response_type") != "code" or one("client_id") != client or parsed.scheme != "http"
            or parsed.hostname != "127.0.0.1" or one("code_challenge_method") != "S256"
            or not one("code_challenge") or not one("state")):
        return (400, "text/html", "<p>Error 400: invalid_request</p>")
    params = {"state": one("state")}
    if cfg.get("deny"):
        params["error"] = "access_denied"
    else:
        withheld = set(cfg.get("withhold", []))
        scope = " ".join(s for s in (one("scope") or "").split(" ") if s not in withheld)
        code = "4/0A" + secrets.token_urlsafe(30)
        with lock:
            codes[code] = {"client": client, "redirect": redirect, "challenge": one("code_challenge"),
                           "nonce": one("nonce"), "scope": scope, "email": cfg.get("email", "ada@gmail.com")}
        params["code"] = code
        params["scope"] = scope
    return (302, "text/html", "", {"Location": redirect + "?" + urllib.parse.urlencode(params)})


def token(cfg, root, body):
    form = {k: v[0] for k, v in urllib.parse.parse_qs(body, keep_blank_values=True).items()}
    if form.get("client_id") != cfg.get("client_id") or form.get("client_secret") != cfg.get("client_secret"):
        return json_answer(401, {"error": "invalid_client", "error_description": "Unauthorized"})
    grant = form.get("grant_type")
    if grant == "authorization_code":
        with lock:
            entry = codes.pop(form.get("code", ""), None)
        verifier = form.get("code_verifier", "")
        if (entry is None or entry["redirect"] != form.get("redirect_uri")
                or b64(hashlib.sha256(verifier.encode()).digest()) != entry["challenge"]):
            return json_answer(400, {"error": "invalid_grant", "error_description": "Bad Request"})
        with lock:
            access, lifetime = issue_access(cfg, entry["scope"], entry["email"])
            refresh = "1//fake-" + secrets.token_urlsafe(24)
            refresh_tokens[refresh] = {"scope": entry["scope"], "email": entry["email"]}
        answer = {"access_token": access, "expires_in": lifetime, "token_type": "Bearer", "scope": entry["scope"],
                  "refresh_token": refresh, "id_token": id_token(cfg, entry["client"], entry["email"], entry["nonce"])}
        for part in ("refresh_token", "id_token", "scope"):
            if cfg.get("omit_" + part):
                del answer[part]
        return json_answer(200, answer)
    if grant == "refresh_token":
        with lock:
            count_path = os.path.join(root, "refreshes")
            count = int(open(count_path).read()) if os.path.exists(count_path) else 0
            with open(count_path + ".tmp", "w") as f:
                f.write(str(count + 1))
            os.rename(count_path + ".tmp", count_path)
        time.sleep(cfg.get("refresh_delay", 0))
        given = form.get("refresh_token", "")
        known = refresh_tokens.get(given) or cfg.get("refresh_tokens", {}).get(given)
        if known is None or given in cfg.get("revoked", []):
            return json_answer(400, {"error": "invalid_grant", "error_description": "Token has been expired or revoked."})
        with lock:
            access, lifetime = issue_access(cfg, known["scope"], known.get("email", "ada@gmail.com"))
        return json_answer(200, {"access_token": access, "expires_in": lifetime, "scope": known["scope"],
                                 "token_type": "Bearer"})
    return json_answer(400, {"error": "unsupported_grant_type"})


def bearer(headers, cfg):
    value = headers.get("authorization", "")
    if not value.startswith("Bearer "):
        return None
    if value[len("Bearer "):] in cfg.get("access_tokens", []):
        return {"scope": "", "email": cfg.get("email", "ada@gmail.com"), "expires": time.time() + 3600}
    entry = access_tokens.get(value[len("Bearer "):])
    return entry if entry is not None and entry["expires"] > time.time() else None


# CardDAV as Google serves it (its CardDAV API guide, RFC 6352 and RFC 6578): the well-known address
# redirects to the principal, which names the home set; the books are listed under it; a book's
# PROPFIND gives the cards' etags and its sync token; sync-collection gives the changes since a token
# it handed out (403 for one it does not know); addressbook-multiget gives the cards asked for.
import xml.etree.ElementTree as ET

D = "{DAV:}"
CARD = "{urn:ietf:params:xml:ns:carddav}"
HEAD = '<?xml version="1.0" encoding="UTF-8"?><d:multistatus xmlns:d="DAV:" xmlns:card="urn:ietf:params:xml:ns:carddav">'


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def multistatus(parts, token=None):
    tail = "<d:sync-token>" + esc(token) + "</d:sync-token>" if token else ""
    return (207, "application/xml; charset=UTF-8", HEAD + "".join(parts) + tail + "</d:multistatus>")


def prop_response(href, props):
    return ("<d:response><d:href>" + esc(href) + "</d:href><d:propstat><d:prop>" + props +
            "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")


posted = {}


def carddav(cfg, method, path, headers, body):
    book = cfg.get("carddav")
    if book is None:
        return None
    principal = "/carddav/v1/principals/" + cfg.get("email", "ada@gmail.com") + "/"
    home = principal + "lists/"
    books = book.get("books", ["default"])
    chosen = home + book.get("book", "default") + "/"
    cards = book.get("cards", {})
    token = book.get("token", "")
    if method == "PROPFIND" and path == "/.well-known/carddav":
        return (301, "text/html", "", {"Location": principal})
    if method == "PROPFIND" and path == principal:
        return multistatus([prop_response(principal, "<d:current-user-principal><d:href>" + principal +
                                          "</d:href></d:current-user-principal><card:addressbook-home-set><d:href>" +
                                          home + "</d:href></card:addressbook-home-set>")])
    if method == "PROPFIND" and path == home:
        parts = [prop_response(home, "<d:resourcetype><d:collection/></d:resourcetype>")]
        for name in books:
            parts.append(prop_response(home + name + "/", "<d:resourcetype><d:collection/><card:addressbook/>"
                                                          "</d:resourcetype>"))
        return multistatus(parts)
    if method == "PROPFIND" and path == chosen:
        own = "" if book.get("omit_token") or not token else "<d:sync-token>" + esc(token) + "</d:sync-token>"
        parts = [prop_response(chosen, "<d:resourcetype><d:collection/><card:addressbook/></d:resourcetype>" + own)]
        for name, card in cards.items():
            parts.append(prop_response(chosen + name, "<d:getetag>" + esc(card["etag"]) + "</d:getetag>"))
        return multistatus(parts)
    if method == "REPORT" and path == chosen:
        root = ET.fromstring(body)
        if root.tag == D + "sync-collection":
            given = root.findtext(D + "sync-token") or ""
            if book.get("refuse"):
                return (book["refuse"], "application/xml", "<d:error xmlns:d='DAV:'><d:valid-sync-token/></d:error>")
            changes = book.get("changes", {}).get(given)
            if changes is None:
                return (403, "application/xml", "<d:error xmlns:d='DAV:'><d:valid-sync-token/></d:error>")
            parts = []
            for change in changes:
                if change.get("removed"):
                    parts.append("<d:response><d:href>" + esc(chosen + change["name"]) +
                                 "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>")
                else:
                    parts.append(prop_response(chosen + change["name"], "<d:getetag>" +
                                               esc(cards[change["name"]]["etag"]) + "</d:getetag>"))
            return multistatus(parts, None if book.get("omit_token") else token)
        if root.tag == CARD + "addressbook-multiget":
            asked = [urllib.parse.unquote(h.text or "") for h in root.findall(D + "href")]
            names = [a[len(chosen):] for a in asked if a.startswith(chosen)]
            names = names[book.get("multiget_omit", 0):]
            if book.get("multiget_extra"):
                names.append(book["multiget_extra"])
            parts = []
            for name in names:
                card = cards[name]
                parts.append(prop_response(chosen + name, "<d:getetag>" + esc(card["etag"]) +
                                           "</d:getetag><card:address-data>" + esc(card["vcard"]) +
                                           "</card:address-data>"))
            return multistatus(parts)
    # Writes (RFC 6352 over Google's book): a POST names the new card itself and answers its Location
    # ("post_location" replaces it, "" leaves it out); GET reads one card; PUT and DELETE answer 412
    # unless If-Match names the card's etag. Posted cards stay for the fake's life.
    if method == "POST" and path == chosen:
        posted["count"] = posted.get("count", 0) + 1
        name = "posted" + str(posted["count"]) + ".vcf"
        posted[name] = {"etag": '"p' + str(posted["count"]) + '"', "vcard": body}
        location = book.get("post_location", chosen + name)
        return (201, "text/plain", "", {"Location": location} if location else {})
    if path.startswith(chosen) and method in ("GET", "PUT", "DELETE"):
        name = path[len(chosen):]
        card = posted.get(name) or cards.get(name)
        if card is None:
            return (404, "text/plain", "")
        if method == "GET":
            return (200, "text/vcard; charset=utf-8", card["vcard"], {"ETag": card["etag"]})
        if headers.get("if-match") != card["etag"]:
            return (412, "text/plain", "")
        return (204, None, "") if method == "DELETE" else (204, None, "", {"ETag": '"w1"'})
    return (404, "text/plain", "")


# Calendar v3 events (its public reference): the listing in pages of maxResults with page tokens, the
# last page carrying nextSyncToken; a syncToken gives the changes since it (410 for one it does not
# know); import creates; a GET of one event gives it as imported or patched (or as listed) until the
# next settings;
# instances lists a series' occurrence (as patched since); PATCH and DELETE answer 412 unless If-Match names the event's
# current etag.
reading, peak = 0, 0
# Events as imported or patched, by (calendar, event id): what a GET of one event gives back.
written = {}
written_settings = None


def calendar(cfg, method, path, q, headers, body, root):
    global reading, peak, written_settings
    # Events written under the previous settings go with them.
    try:
        stamp = os.stat(os.path.join(root, "config.json")).st_mtime_ns
    except OSError:
        stamp = None
    if stamp != written_settings:
        written.clear()
        written_settings = stamp
    prefix = "/calendar/v3/calendars/"
    rest = path[len(prefix):]
    cal_id, _, tail = rest.partition("/")
    cal = cfg.get("calendars", {}).get(urllib.parse.unquote(cal_id))
    if cal is None:
        cal = cfg.get("calendar")
        if cal is None:
            return None
        if urllib.parse.unquote(cal_id) != cal.get("id", "primary"):
            return json_answer(404, {"error": {"code": 404, "message": "Not Found"}})
    if not tail.startswith("events"):
        return json_answer(404, {"error": {"code": 404, "message": "Not Found"}})
    if method == "GET" and tail == "events" and cfg.get("events_delay"):
        with lock:
            reading += 1
            peak = max(peak, reading)
            with open(os.path.join(root, "event-reads-peak"), "w") as f:
                f.write(str(peak))
        time.sleep(cfg["events_delay"])
        with lock:
            reading -= 1
    tail = tail[len("events"):]
    one = lambda name: q.get(name, [""])[0]
    etags = cal.setdefault("etags", {})
    if method == "GET" and tail == "":
        if one("maxResults") != "500" or one("singleEvents") != "false" or not one("fields"):
            return json_answer(400, {"error": {"code": 400, "message": "Bad Request"}})
        given = one("syncToken")
        if given:
            changes = cal.get("changes", {}).get(given)
            if changes is None:
                return json_answer(410, {"error": {"code": 410, "message": "Sync token is no longer valid"}})
            page = {"nextSyncToken": cal.get("token", "s1")}
            if changes or not cal.get("omit_empty_items"):
                page["items"] = changes
            return json_answer(200, page)
        events = cal.get("events", [])
        size = cal.get("page_size", 500)
        start = int(one("pageToken")[1:]) if one("pageToken") else 0
        page = {"items": events[start:start + size]}
        if cal.get("repeat_page_token"):
            page["nextPageToken"] = "p" + str(size)
        elif start + size < len(events):
            page["nextPageToken"] = "p" + str(start + size)
        else:
            page["nextSyncToken"] = cal.get("token", "s1")
        return json_answer(200, page)
    if method == "POST" and tail == "/import":
        created = json.loads(body)
        created.update({"id": cal.get("import_id", "imported1"), "etag": '"1"', "status": "confirmed"})
        # Google answers every date-time with its offset, also one sent as a wall time in a zone.
        for edge in ("start", "end"):
            when = created.get(edge, {})
            if "dateTime" in when and "timeZone" in when and len(when["dateTime"]) == 19:
                local = datetime.datetime.fromisoformat(when["dateTime"]).replace(tzinfo=zoneinfo.ZoneInfo(when["timeZone"]))
                when["dateTime"] = local.isoformat()
        # "stored_summary": the title the calendar keeps instead of the one sent.
        if cal.get("stored_summary"):
            created["summary"] = cal["stored_summary"]
        written[(cal_id, created["id"])] = created
        return json_answer(200, created)
    event_id, _, sub = tail[1:].partition("/")
    if method == "GET" and sub == "":
        found = written.get((cal_id, event_id))
        if found is None:
            found = next((e for e in cal.get("events", []) if e.get("id") == event_id), None)
        if found is None:
            return json_answer(404, {"error": {"code": 404, "message": "Not Found"}})
        return json_answer(200, found)
    if method == "GET" and sub == "instances":
        listed = [written.get((cal_id, i.get("id")), i) for i in cal.get("instances", {}).get(event_id, [])]
        found = [i for i in listed
                 if i.get("originalStartTime", {}).get("dateTime", i.get("originalStartTime", {}).get("date")) ==
                 one("originalStart")]
        return json_answer(200, {"items": found})
    if method in ("PATCH", "DELETE") and sub == "":
        if event_id not in etags:
            return json_answer(404, {"error": {"code": 404, "message": "Not Found"}})
        if headers.get("if-match") != etags[event_id]:
            return json_answer(412, {"error": {"code": 412, "message": "Precondition Failed"}})
        if method == "DELETE":
            written.pop((cal_id, event_id), None)
            return (204, None, "")
        instances = [i for listed in cal.get("instances", {}).values() for i in listed]
        changed = dict(written.get((cal_id, event_id)) or
                       next((e for e in cal.get("events", []) + instances if e.get("id") == event_id), {}))
        changed.update(json.loads(body) if body else {})
        changed.update({"id": event_id, "etag": '"2"'})
        if cal.get("stored_summary"):
            changed["summary"] = cal["stored_summary"]
        written[(cal_id, event_id)] = changed
        return json_answer(200, {"id": event_id, "etag": '"2"'})
    return json_answer(404, {"error": {"code": 404, "message": "Not Found"}})


# The People API's directory search (people.searchDirectoryPeople): the directory's people whose
# name has a word beginning with the query, or whose address begins with it (ignoring case), pageSize at
# most (default 100, the API's) per page, an opaque nextPageToken while more remain; 403
# PERMISSION_DENIED for a token without the directory scope, 400 for a page token it did not hand out.
def directory(cfg, q, entry):
    d = cfg.get("directory")
    if d is None:
        return None
    if "https://www.googleapis.com/auth/directory.readonly" not in entry["scope"].split(" "):
        return json_answer(403, {"error": {"code": 403, "status": "PERMISSION_DENIED",
                                           "message": "Request had insufficient authentication scopes."}})
    if d.get("delay"):
        time.sleep(d["delay"])
    query = q.get("query", [""])[0].strip().lower()
    size = int(q.get("pageSize", ["100"])[0])
    token = q.get("pageToken", [""])[0]
    if token and not token.startswith("page-"):
        return json_answer(400, {"error": {"code": 400, "status": "INVALID_ARGUMENT"}})
    start = int(token[len("page-"):]) if token else 0
    found = [p for p in d.get("people", [])
             if any(w.lower().startswith(query) for w in p.get("name", "").split()) or
             p.get("email", "").lower().startswith(query)]
    page = []
    for p in found[start:start + size]:
        person = {"resourceName": "people/" + str(abs(hash(p.get("name", "") + p.get("email", ""))))}
        if p.get("name"):
            person["names"] = [{"displayName": p["name"]}]
        if p.get("email"):
            person["emailAddresses"] = [{"value": p["email"]}]
        if p.get("title") or p.get("department"):
            person["organizations"] = [{k: p[k] for k in ("title", "department") if p.get(k)}]
        if p.get("phone"):
            person["phoneNumbers"] = [{"value": p["phone"]}]
        page.append(person)
    answer = {"people": page, "totalSize": len(found)}
    if start + size < len(found):
        answer["nextPageToken"] = "page-" + str(start + size)
    if d.get("repeat_token") and token:
        answer["nextPageToken"] = token
    return json_answer(200, answer)


def handle(method, target, headers, body, root):
    cfg = {"client_id": "1234-fake.apps.googleusercontent.com", "client_secret": "fake-client-secret"}
    cfg.update(settings(root))
    path, _, query = target.partition("?")
    q = urllib.parse.parse_qs(query, keep_blank_values=True)
    if method == "GET" and path == "/o/oauth2/v2/auth":
        return authorize(cfg, q)
    if method == "POST" and path == "/token":
        return token(cfg, root, body)
    if method == "GET" and path == "/oauth2/v3/certs":
        public = KEY.public_key().public_numbers()
        return json_answer(200, {"keys": [{"kty": "RSA", "alg": "RS256", "use": "sig", "kid": KID,
                                           "n": number(public.n), "e": number(public.e)}]})
    if method == "GET" and path == "/oauth2/v3/tokeninfo":
        entry = access_tokens.get(q.get("access_token", [""])[0])
        if entry is None or entry["expires"] <= time.time():
            return json_answer(400, {"error": "invalid_token", "error_description": "Invalid Value"})
        return json_answer(200, {"email": entry["email"], "email_verified": "true", "scope": entry["scope"],
                                 "expires_in": str(int(entry["expires"] - time.time()))})
    dav = path.startswith("/carddav/") or path == "/.well-known/carddav"
    if path.startswith("/calendar/") or path.startswith("/v1/people") or dav:
        entry = bearer(headers, cfg)
        if entry is None:
            return json_answer(401, {"error": {"code": 401, "status": "UNAUTHENTICATED"}},
                               {"WWW-Authenticate": 'Bearer realm="https://accounts.google.com/"'})
        if method == "GET" and path == "/v1/people:searchDirectoryPeople":
            answer = directory(cfg, q, entry)
            if answer is not None:
                return answer
    if dav:
        return carddav(cfg, method, path, headers, body)
    if path.startswith("/calendar/v3/calendars/"):
        return calendar(cfg, method, path, q, headers, body, root)
    return None
)PY";

}  // namespace

GoogleFake::GoogleFake() : ca_(std::make_unique<TestCa>()) {
    std::vector<std::string> names;
    for (const char* host : kHosts) names.push_back(std::string("DNS:") + host);
    names.push_back("IP:127.0.0.1");
    http_ = std::make_unique<HttpsFake>(ca_->Issue("google", names), kHandler);
}

void GoogleFake::Configure(const nlohmann::json& settings) {
    const auto root = http_->Root();
    { std::ofstream(root / "config.tmp") << settings.dump(); }
    std::filesystem::rename(root / "config.tmp", root / "config.json");
}

std::string GoogleFake::ClientFile() const {
    return nlohmann::json{{"installed",
                           {{"client_id", kClientId},
                            {"project_id", "tarnwick-test"},
                            {"auth_uri", "https://accounts.google.com/o/oauth2/auth"},
                            {"token_uri", "https://oauth2.googleapis.com/token"},
                            {"client_secret", kClientSecret},
                            {"redirect_uris", {"http://localhost"}}}}}
        .dump();
}

int GoogleFake::PeakEventReads() const {
    std::ifstream in(http_->Root() / "event-reads-peak");
    int count = 0;
    in >> count;
    return count;
}

int GoogleFake::Refreshes() const {
    std::ifstream in(http_->Root() / "refreshes");
    int count = 0;
    in >> count;
    return count;
}

}  // namespace tarnwick::testing
