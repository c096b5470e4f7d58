#include "support/MicrosoftIdentityFake.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tarnwick::testing {
namespace {

// The handler of the HTTPS fake. control.json is the test's side (users, choices); state.json is the
// platform's (codes, refresh and access tokens), both in the fake's folder.
constexpr const char* kHandler = R"PY(
import base64, hashlib, json, os, threading, urllib.parse

lock = threading.Lock()
RESERVED = {"openid", "profile", "offline_access"}

def load(root, name, default):
    try:
        with open(os.path.join(root, name)) as f:
            return json.load(f)
    except FileNotFoundError:
        return default

def save(root, name, value):
    with open(os.path.join(root, name + ".tmp"), "w") as f:
        json.dump(value, f)
    os.replace(os.path.join(root, name + ".tmp"), os.path.join(root, name))

def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()

def error(code):
    return (400, "application/json", json.dumps({"error": code, "error_description": "AADSTS: " + code}))

def issue(root, control, state, client, user, scope):
    known = control["users"][user]
    state["counter"] = state.get("counter", 0) + 1
    n = str(state["counter"])
    access, refresh = "at-" + n + "-" + os.urandom(6).hex(), "rt-" + n + "-" + os.urandom(6).hex()
    granted = " ".join(s for s in scope.split() if s.lower() not in RESERVED)
    state.setdefault("refresh", {})[refresh] = {"client": client, "user": user, "scope": scope}
    state.setdefault("access", {})[access] = {"user": user, "scope": granted}
    claims = {"aud": client, "iss": "https://login.microsoftonline.com/" + known["tid"] + "/v2.0",
              "preferred_username": user, "oid": known["oid"], "tid": known["tid"], "ver": "2.0"}
    id_token = b64(b'{"alg":"none","typ":"JWT"}') + "." + b64(json.dumps(claims).encode()) + "."
    info = b64(json.dumps({"uid": known["oid"], "utid": known["tid"]}).encode())
    return (200, "application/json", json.dumps({
        "token_type": "Bearer", "scope": granted, "expires_in": control.get("lifetime", 3600),
        "ext_expires_in": 3600, "access_token": access, "refresh_token": refresh, "id_token": id_token,
        "client_info": info}))

def handle(method, target, headers, body, root):
    with lock:
        control = load(root, "control.json", {"users": {}})
        state = load(root, "state.json", {})
        path, _, query = target.partition("?")
        if method == "GET" and path == "/common/oauth2/v2.0/authorize":
            q = dict(urllib.parse.parse_qsl(query))
            redirect = q["redirect_uri"]
            user = control.get("next")
            if not user:
                return (302, "text/html", "", {"Location": redirect + "?" + urllib.parse.urlencode(
                    {"error": "access_denied", "state": q.get("state", "")})})
            code = "code-" + os.urandom(8).hex()
            state.setdefault("codes", {})[code] = {"client": q["client_id"], "redirect": redirect, "user": user,
                                                   "challenge": q["code_challenge"], "scope": q["scope"]}
            save(root, "state.json", state)
            return (302, "text/html", "", {"Location": redirect + "?" + urllib.parse.urlencode(
                {"code": code, "state": q.get("state", ""), "session_state": "s"})})
        if method == "POST" and path == "/common/oauth2/v2.0/token":
            form = dict(urllib.parse.parse_qsl(body))
            grant = form.get("grant_type", "")
            state.setdefault("grants", {})[grant] = state.get("grants", {}).get(grant, 0) + 1
            answer = error("unsupported_grant_type")
            if grant == "authorization_code":
                entry = state.get("codes", {}).pop(form.get("code", ""), None)
                verifier = form.get("code_verifier", "")
                if (entry is None or entry["client"] != form.get("client_id") or
                        entry["redirect"] != form.get("redirect_uri") or
                        b64(hashlib.sha256(verifier.encode()).digest()) != entry["challenge"]):
                    answer = error("invalid_grant")
                else:
                    answer = issue(root, control, state, entry["client"], entry["user"], form.get("scope", ""))
            elif grant == "refresh_token":
                entry = state.get("refresh", {}).get(form.get("refresh_token", ""))
                if entry is None or entry["client"] != form.get("client_id"):
                    answer = error("invalid_grant")
                elif control.get("interaction"):
                    answer = error("invalid_grant")
                else:
                    del state["refresh"][form["refresh_token"]]
                    user = control.get("refresh_as") or entry["user"]
                    answer = issue(root, control, state, entry["client"], user, form.get("scope", ""))
            save(root, "state.json", state)
            return answer
        if method == "POST" and path == "/introspect":
            form = dict(urllib.parse.parse_qsl(body))
            entry = state.get("access", {}).get(form.get("token", ""))
            if entry is None:
                return (200, "application/json", json.dumps({"active": False}))
            return (200, "application/json", json.dumps({"active": True, "email": entry["user"],
                                                         "scope": entry["scope"]}))
        return None
)PY";

}  // namespace

MicrosoftIdentityFake::MicrosoftIdentityFake(const TestCa::Issued& certificate)
    : fake_(certificate, kHandler) {}

void MicrosoftIdentityFake::Control(const std::string& key, const std::string& jsonValue) {
    const auto path = fake_.Root() / "control.json";
    nlohmann::json control = {{"users", nlohmann::json::object()}};
    if (std::ifstream in(path); in) control = nlohmann::json::parse(in);
    nlohmann::json value = nlohmann::json::parse(jsonValue);
    if (key.starts_with("users/"))
        control["users"][key.substr(6)] = value;
    else
        control[key] = value;
    { std::ofstream(fake_.Root() / "control.tmp") << control.dump(); }
    std::filesystem::rename(fake_.Root() / "control.tmp", path);
}

void MicrosoftIdentityFake::AddUser(const std::string& name, const std::string& objectId,
                                    const std::string& tenantId) {
    Control("users/" + name, nlohmann::json({{"oid", objectId}, {"tid", tenantId}}).dump());
}

void MicrosoftIdentityFake::NextUser(const std::string& name) {
    Control("next", nlohmann::json(name).dump());
}

void MicrosoftIdentityFake::RequireInteraction(bool required) {
    Control("interaction", required ? "true" : "false");
}

void MicrosoftIdentityFake::AnswerRefreshAs(const std::string& name) {
    Control("refresh_as", nlohmann::json(name).dump());
}

void MicrosoftIdentityFake::TokenLifetime(int seconds) {
    Control("lifetime", std::to_string(seconds));
}

int MicrosoftIdentityFake::Grants(const std::string& grantType) const {
    std::ifstream in(fake_.Root() / "state.json");
    if (!in) return 0;
    const auto state = nlohmann::json::parse(in);
    return state.contains("grants") ? state["grants"].value(grantType, 0) : 0;
}

}  // namespace tarnwick::testing
