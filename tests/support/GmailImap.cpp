#include "support/GmailImap.h"

#include <algorithm>
#include <mutex>
#include <sstream>

namespace tarnwick::testing {

namespace {

const std::string kAllMail = "[Gmail]/All Mail";

// "1:5,9" → {1, 2, 3, 4, 5, 9}.
std::vector<std::uint32_t> Expand(const std::string& set) {
    std::vector<std::uint32_t> uids;
    std::stringstream items(set);
    for (std::string item; std::getline(items, item, ',');) {
        const auto colon = item.find(':');
        const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(item.substr(0, colon)));
        const std::uint32_t last = colon == std::string::npos
                                       ? first
                                       : static_cast<std::uint32_t>(std::stoul(item.substr(colon + 1)));
        for (std::uint32_t uid = std::min(first, last); uid <= std::max(first, last); ++uid)
            uids.push_back(uid);
    }
    return uids;
}

std::string Runs(const std::vector<std::uint32_t>& uids) {
    std::string out;
    for (std::size_t i = 0; i < uids.size();) {
        std::size_t j = i;
        while (j + 1 < uids.size() && uids[j + 1] == uids[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(uids[i]);
        if (j > i) out += ':' + std::to_string(uids[j]);
        i = j + 1;
    }
    return out;
}

// The words of a command line after the tag, quotes removed (no escapes in what these tests send).
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = line.find(' ');
    while (at != std::string::npos && at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size()) break;
        std::size_t end;
        if (line[at] == '"') {
            end = line.find('"', at + 1);
            words.push_back(line.substr(at + 1, end - at - 1));
            at = end == std::string::npos ? end : end + 1;
        } else {
            end = line.find(' ', at);
            words.push_back(line.substr(at, end == std::string::npos ? end : end - at));
            at = end;
        }
    }
    return words;
}

std::string Tag(const std::string& line) {
    return line.substr(0, line.find(' '));
}

}  // namespace

struct GmailImap::State {
    std::mutex mutex;
    Options options;
    std::set<std::uint32_t> inbox, allMail, archived;
    int searches = 0;
    std::uint32_t nextUid = 1000;
};

GmailImap::GmailImap(const TestCa::Issued& certificate, Options options) : state_(std::make_shared<State>()) {
    state_->options = options;
    state_->inbox = options.Inbox;
    const std::string capabilities = std::string("IMAP4rev1 UIDPLUS X-GM-EXT-1 NAMESPACE") +
                                     (options.Move ? " MOVE" : "") +
                                     (options.SpecialUse ? " SPECIAL-USE" : "");
    auto state = state_;
    auto open = [state](bool examine) {
        return [state, examine](const std::string& line) {
            std::lock_guard lock(state->mutex);
            const std::uint32_t validity = examine && state->options.ExamineValidity != 0
                                               ? state->options.ExamineValidity
                                               : state->options.Validity;
            return "* " + std::to_string(state->inbox.size()) + " EXISTS\r\n* OK [UIDVALIDITY " +
                   std::to_string(validity) + "] v\r\n* OK [PERMANENTFLAGS (\\Seen \\Flagged \\*)] f\r\n" +
                   Tag(line) + (examine ? " OK [READ-ONLY] examined\r\n" : " OK [READ-WRITE] selected\r\n");
        };
    };
    // Messages leave the INBOX but for the stuck ones; the archived ones are still found for a while.
    auto leave = [state](const std::vector<std::uint32_t>& uids) {
        for (std::uint32_t uid : uids)
            if (!state->options.Stuck.contains(uid) && state->inbox.erase(uid) != 0) {
                state->archived.insert(uid);
                state->searches = 0;
            }
    };
    auto list = [state](const std::string& line) {
        const std::vector<std::string> words = Words(line);
        const std::string pattern = words.empty() ? "" : words.back();
        std::vector<std::pair<std::string, std::string>> folders = {
            {"INBOX", "\\HasNoChildren"},
            {"[Gmail]", "\\Noselect \\HasChildren"},
            {kAllMail, "\\All \\HasNoChildren"},
            {"[Gmail]/Trash", "\\Trash \\HasNoChildren"},
            {"[Gmail]/Spam", "\\Junk \\HasNoChildren"}};
        for (const std::string& label : state->options.Labels) folders.emplace_back(label, "\\HasNoChildren");
        std::string answer;
        for (const auto& [name, attributes] : folders) {
            const bool match =
                pattern == "*" ||
                (pattern.ends_with("*") && name.starts_with(pattern.substr(0, pattern.size() - 1)) &&
                 name.size() >= pattern.size()) ||
                name == pattern;
            if (match) answer += "* LIST (" + attributes + ") \"/\" \"" + name + "\"\r\n";
        }
        return answer + Tag(line) + " OK listed\r\n";
    };
    ScriptedServer::Script script{
        .Greeting = "* OK [CAPABILITY " + capabilities + "] Gimap ready\r\n",
        .Rules = {{"CAPABILITY", "* CAPABILITY " + capabilities + "\r\n{tag} OK done\r\n"},
                  {"LOGIN", "{tag} OK alice@gmail.com authenticated\r\n"},
                  {"NAMESPACE", "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\n{tag} OK done\r\n"},
                  {"SELECT", "", open(false)},
                  {"EXAMINE", "", open(true)},
                  {"LIST", "", list},
                  {"UID MOVE", "",
                   [state, leave](const std::string& line) {
                       std::lock_guard lock(state->mutex);
                       const std::vector<std::string> words = Words(line);
                       std::vector<std::uint32_t> uids = Expand(words.at(2)), moved;
                       std::sort(uids.begin(), uids.end());
                       for (std::uint32_t uid : uids)
                           if (state->inbox.contains(uid) && !state->options.Stuck.contains(uid))
                               moved.push_back(uid);
                       std::vector<std::uint32_t> copies;
                       for (std::size_t i = 0; i < moved.size(); ++i) copies.push_back(state->nextUid++);
                       leave(uids);
                       if (words.at(3) == kAllMail) state->allMail.insert(moved.begin(), moved.end());
                       const std::string copied = moved.empty() ? ""
                                                                : "* OK [COPYUID 9 " + Runs(moved) + " " +
                                                                      Runs(copies) + "] moved\r\n";
                       return copied + Tag(line) + " OK done\r\n";
                   }},
                  {"UID STORE", "",
                   [state, leave](const std::string& line) {
                       std::lock_guard lock(state->mutex);
                       const std::vector<std::string> words = Words(line);
                       if (line.find("-X-GM-LABELS") != std::string::npos &&
                           line.find("\\Inbox") != std::string::npos)
                           leave(Expand(words.at(2)));
                       return Tag(line) + " OK stored\r\n";
                   }},
                  {"UID SEARCH UID", "",
                   [state](const std::string& line) {
                       std::lock_guard lock(state->mutex);
                       const bool lingering = state->searches++ < state->options.LingeringSearches;
                       std::string found;
                       for (std::uint32_t uid : Expand(Words(line).at(3)))
                           if (state->inbox.contains(uid) || (lingering && state->archived.contains(uid)))
                               found += " " + std::to_string(uid);
                       return "* SEARCH" + found + "\r\n" + Tag(line) + " OK searched\r\n";
                   }},
                  {"DELETE", "{tag} OK deleted\r\n"},
                  {"LOGOUT", "* BYE\r\n{tag} OK bye\r\n"}},
        .Tagged = true,
        .Unknown = "{tag} BAD what\r\n",
        .Tls = certificate};
    server_ = std::make_unique<ScriptedServer>(std::move(script));
}

GmailImap::~GmailImap() = default;

std::set<std::uint32_t> GmailImap::Inbox() const {
    std::lock_guard lock(state_->mutex);
    return state_->inbox;
}

std::set<std::uint32_t> GmailImap::AllMail() const {
    std::lock_guard lock(state_->mutex);
    return state_->allMail;
}

}  // namespace tarnwick::testing
