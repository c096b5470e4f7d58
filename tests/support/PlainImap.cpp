#include "support/PlainImap.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace tarnwick::testing {

namespace {

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// The words of a command line after the tag (the command's own first): quoted strings unquoted, "(" and ")" as tokens of their
// own, and bracketed parts ("BODY.PEEK[HEADER.FIELDS (REFERENCES)]<0.100>") kept in their atom.
std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = line.find(' ');
    while (at != std::string::npos && at < line.size()) {
        const char c = line[at];
        if (c == ' ') {
            ++at;
        } else if (c == '(' || c == ')') {
            out.emplace_back(1, c);
            ++at;
        } else if (c == '"') {
            std::string text;
            for (++at; at < line.size() && line[at] != '"'; ++at) {
                if (line[at] == '\\' && at + 1 < line.size()) ++at;
                text += line[at];
            }
            out.push_back(text);
            ++at;
        } else {
            std::string atom;
            int depth = 0;
            for (; at < line.size(); ++at) {
                const char d = line[at];
                if (depth == 0 && (d == ' ' || d == ')' || d == '(')) break;
                if (d == '[') ++depth;
                if (d == ']') --depth;
                atom += d;
            }
            out.push_back(atom);
        }
    }
    return out;
}

std::string Tag(const std::string& line) { return line.substr(0, line.find(' ')); }

bool Matches(const std::string& name, const std::string& pattern) {
    // "*" matches anything, "%" anything but the delimiter.
    if (pattern.empty()) return name.empty();
    if (pattern[0] == '*' || pattern[0] == '%') {
        for (std::size_t n = 0; n <= name.size(); ++n) {
            if (pattern[0] == '%' && n > 0 && name[n - 1] == '.') break;
            if (Matches(name.substr(n), pattern.substr(1))) return true;
        }
        return false;
    }
    return !name.empty() && name[0] == pattern[0] && Matches(name.substr(1), pattern.substr(1));
}

// The raw field as it stands (name, colon, folded lines and line end), for HEADER.FIELDS; none when
// absent.
std::optional<std::string> RawField(const std::string& bytes, const std::string& name) {
    const std::string head = bytes.substr(0, bytes.find("\r\n\r\n") + 2);
    std::size_t at = 0;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        while (end != std::string::npos && end + 2 < head.size() && (head[end + 2] == ' ' || head[end + 2] == '\t'))
            end = head.find("\r\n", end + 2);
        if (end == std::string::npos) break;
        const std::string field = head.substr(at, end - at + 2);
        const std::size_t colon = field.find(':');
        if (colon != std::string::npos && Upper(field.substr(0, colon)) == Upper(name)) return field;
        at = end + 2;
    }
    return std::nullopt;
}

// The value of a header field of a message (unfolded), none when absent.
std::optional<std::string> Field(const std::string& bytes, const std::string& name) {
    const std::optional<std::string> field = RawField(bytes, name);
    if (!field) return std::nullopt;
    std::string value;
    for (char c : field->substr(field->find(':') + 1))
        if (c != '\r' && c != '\n') value += c;
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
}

std::string Quoted(const std::optional<std::string>& text) {
    if (!text) return "NIL";
    std::string out = "\"";
    for (char c : *text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// An address list of the envelope from a header value ("Name <a@b>, c@d"): names without quotes or commas.
std::string Addresses(const std::optional<std::string>& value) {
    if (!value || value->empty()) return "NIL";
    std::string out = "(";
    std::size_t at = 0;
    while (at < value->size()) {
        std::size_t comma = value->find(',', at);
        if (comma == std::string::npos) comma = value->size();
        std::string one = value->substr(at, comma - at);
        at = comma + 1;
        std::optional<std::string> name;
        std::string address = one;
        if (const auto open = one.find('<'); open != std::string::npos) {
            address = one.substr(open + 1, one.find('>', open) - open - 1);
            std::string n = one.substr(0, open);
            while (!n.empty() && (n.back() == ' ' || n.back() == '"')) n.pop_back();
            while (!n.empty() && (n.front() == ' ' || n.front() == '"')) n.erase(0, 1);
            if (!n.empty()) name = n;
        }
        while (!address.empty() && address.front() == ' ') address.erase(0, 1);
        while (!address.empty() && address.back() == ' ') address.pop_back();
        const auto atSign = address.find('@');
        out += "(" + Quoted(name) + " NIL " + Quoted(address.substr(0, atSign)) + " " +
               Quoted(atSign == std::string::npos ? std::string() : address.substr(atSign + 1)) + ")";
    }
    return out + ")";
}

std::string Envelope(const std::string& bytes) {
    const auto from = Field(bytes, "From");
    const auto sender = Field(bytes, "Sender");
    const auto replyTo = Field(bytes, "Reply-To");
    return "(" + Quoted(Field(bytes, "Date")) + " " + Quoted(Field(bytes, "Subject")) + " " + Addresses(from) + " " +
           Addresses(sender ? sender : from) + " " + Addresses(replyTo ? replyTo : from) + " " +
           Addresses(Field(bytes, "To")) + " " + Addresses(Field(bytes, "Cc")) + " " + Addresses(Field(bytes, "Bcc")) +
           " " + Quoted(Field(bytes, "In-Reply-To")) + " " + Quoted(Field(bytes, "Message-ID")) + ")";
}

std::string Structure(const std::string& bytes) {
    const std::size_t split = bytes.find("\r\n\r\n");
    const std::string body = split == std::string::npos ? std::string() : bytes.substr(split + 4);
    const auto lines = std::count(body.begin(), body.end(), '\n');
    return "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"8BIT\" " + std::to_string(body.size()) + " " +
           std::to_string(lines) + ")";
}

std::string Literal(const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; }

struct Folder {
    std::uint32_t Validity = 0, NextUid = 1;
    std::vector<PlainImap::Message> Messages;
};

}  // namespace

struct PlainImap::State {
    std::mutex mutex;
    Options options;
    std::map<std::string, Folder> folders;
    std::string selected;  // the open folder of the connection being served ("" when none)
    bool readOnly = true;

    Folder* Open() { return selected.empty() ? nullptr : &folders[selected]; }

    // The UIDs of a UID set ("1:5,9", "7:*") among the open folder's messages.
    std::vector<std::size_t> Indexes(const std::string& set) {
        std::vector<std::size_t> out;
        Folder* folder = Open();
        if (folder == nullptr) return out;
        const std::uint32_t last = folder->Messages.empty() ? 0 : folder->Messages.back().Uid;
        std::size_t at = 0;
        while (at < set.size()) {
            std::size_t comma = set.find(',', at);
            if (comma == std::string::npos) comma = set.size();
            const std::string item = set.substr(at, comma - at);
            at = comma + 1;
            auto number = [&](const std::string& n) {
                return n == "*" ? last : static_cast<std::uint32_t>(std::stoul(n));
            };
            const auto colon = item.find(':');
            std::uint32_t a = number(item.substr(0, colon)), b = colon == std::string::npos ? a : number(item.substr(colon + 1));
            if (a > b) std::swap(a, b);
            for (std::size_t i = 0; i < folder->Messages.size(); ++i)
                if (folder->Messages[i].Uid >= a && folder->Messages[i].Uid <= b &&
                    std::find(out.begin(), out.end(), i) == out.end())
                    out.push_back(i);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

PlainImap::PlainImap(const TestCa::Issued& certificate, Options options) : state_(std::make_shared<State>()) {
    state_->options = options;
    std::uint32_t validity = 1700;
    state_->folders["INBOX"].Validity = validity++;
    for (const std::string& name : options.Folders) state_->folders[name].Validity = validity++;
    const std::string capabilities = std::string("IMAP4rev1 NAMESPACE") + (options.Uidplus ? " UIDPLUS" : "") +
                                     (options.Unselect ? " UNSELECT" : "");
    auto state = state_;

    auto open = [state](bool examine) {
        return [state, examine](const std::string& line) {
            std::lock_guard lock(state->mutex);
            const std::vector<std::string> words = Tokens(line);
            const std::string name = Upper(words.at(1)) == "INBOX" ? "INBOX" : words.at(1);
            if (!state->folders.contains(name)) {
                state->selected.clear();
                return Tag(line) + " NO Mailbox does not exist\r\n";
            }
            state->selected = name;
            state->readOnly = examine;
            const Folder& f = state->folders[name];
            return "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n* OK [PERMANENTFLAGS (\\Answered "
                   "\\Flagged \\Deleted \\Seen \\Draft \\*)] ok\r\n* " +
                   std::to_string(f.Messages.size()) + " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY " +
                   std::to_string(f.Validity) + "] ok\r\n* OK [UIDNEXT " + std::to_string(f.NextUid) + "] ok\r\n" +
                   Tag(line) + (examine ? " OK [READ-ONLY] Ok\r\n" : " OK [READ-WRITE] Ok\r\n");
        };
    };
    auto list = [state](const std::string& line) {
        std::lock_guard lock(state->mutex);
        const std::vector<std::string> words = Tokens(line);
        const std::string pattern = words.size() >= 2 ? words[words.size() - 2] + words.back() : "*";
        std::string answer;
        for (const auto& [name, folder] : state->folders) {
            if (!Matches(name, pattern)) continue;
            const bool children = name == "INBOX" && state->folders.size() > 1;
            answer += "* LIST (" + std::string(children ? "\\HasChildren" : "\\HasNoChildren") + ") \".\" \"" + name +
                      "\"\r\n";
        }
        return answer + Tag(line) + " OK LIST completed\r\n";
    };
    auto status = [state](const std::string& line) {
        std::lock_guard lock(state->mutex);
        const std::vector<std::string> words = Tokens(line);
        const std::string name = Upper(words.at(1)) == "INBOX" ? "INBOX" : words.at(1);
        if (!state->folders.contains(name)) return Tag(line) + " NO Mailbox does not exist\r\n";
        const Folder& f = state->folders[name];
        return "* STATUS \"" + name + "\" (MESSAGES " + std::to_string(f.Messages.size()) + " UIDNEXT " +
               std::to_string(f.NextUid) + " UIDVALIDITY " + std::to_string(f.Validity) + ")\r\n" + Tag(line) +
               " OK STATUS completed\r\n";
    };
    // UID SEARCH with the keys these tests' clients send, all of which must hold.
    auto search = [state](const std::string& line) {
        std::lock_guard lock(state->mutex);
        Folder* folder = state->Open();
        if (folder == nullptr) return Tag(line) + " NO No mailbox selected\r\n";
        std::vector<std::string> words = Tokens(line);
        words.erase(words.begin(), words.begin() + 2);  // UID SEARCH
        std::vector<bool> keep(folder->Messages.size(), true);
        bool negate = false;
        for (std::size_t w = 0; w < words.size(); ++w) {
            const std::string key = Upper(words[w]);
            if (key == "(" || key == ")" || key == "ALL") continue;
            if (key == "NOT") {
                negate = true;
                continue;
            }
            std::vector<bool> hit(folder->Messages.size(), false);
            auto flag = [&](const std::string& name) {
                for (std::size_t i = 0; i < hit.size(); ++i) hit[i] = folder->Messages[i].Flags.contains(name);
            };
            if (key == "DELETED") flag("\\Deleted");
            else if (key == "UNDELETED") flag("\\Deleted"), hit.flip();
            else if (key == "SEEN") flag("\\Seen");
            else if (key == "UNSEEN") flag("\\Seen"), hit.flip();
            else if (key == "DRAFT") flag("\\Draft");
            else if (key == "FLAGGED") flag("\\Flagged");
            else if (key == "UID") {
                for (std::size_t i : state->Indexes(words.at(++w))) hit[i] = true;
            } else if (key == "HEADER") {
                const std::string name = words.at(++w), text = Upper(words.at(++w));
                for (std::size_t i = 0; i < hit.size(); ++i) {
                    const auto value = Field(folder->Messages[i].Bytes, name);
                    hit[i] = value && Upper(*value).find(text) != std::string::npos;
                }
            } else if (key == "LARGER" || key == "SMALLER") {
                const std::size_t size = std::stoul(words.at(++w));
                for (std::size_t i = 0; i < hit.size(); ++i) {
                    const std::size_t held = folder->Messages[i].Bytes.size();
                    hit[i] = key == "LARGER" ? held > size : held < size;
                }
            } else {
                return Tag(line) + " BAD Unknown search key\r\n";
            }
            for (std::size_t i = 0; i < keep.size(); ++i) keep[i] = keep[i] && (hit[i] != negate);
            negate = false;
        }
        std::string found;
        for (std::size_t i = 0; i < keep.size(); ++i)
            if (keep[i]) found += " " + std::to_string(folder->Messages[i].Uid);
        return "* SEARCH" + found + "\r\n" + Tag(line) + " OK SEARCH completed\r\n";
    };
    auto fetch = [state](const std::string& line) {
        std::lock_guard lock(state->mutex);
        Folder* folder = state->Open();
        if (folder == nullptr) return Tag(line) + " NO No mailbox selected\r\n";
        const std::vector<std::string> words = Tokens(line);
        std::vector<std::string> items;
        for (std::size_t w = 3; w < words.size(); ++w)
            if (words[w] != "(" && words[w] != ")") items.push_back(words[w]);
        std::string answer;
        for (std::size_t i : state->Indexes(words.at(2))) {
            Message& m = folder->Messages[i];
            std::string data = "UID " + std::to_string(m.Uid);
            for (const std::string& item : items) {
                const std::string upper = Upper(item);
                if (upper == "UID") continue;
                if (upper == "FLAGS") {
                    std::string flags;
                    for (const std::string& f : m.Flags) flags += (flags.empty() ? "" : " ") + f;
                    data += " FLAGS (" + flags + ")";
                } else if (upper == "INTERNALDATE") {
                    data += " INTERNALDATE \"17-Jul-2026 02:44:25 +0000\"";
                } else if (upper == "RFC822.SIZE") {
                    data += " RFC822.SIZE " + std::to_string(m.Bytes.size());
                } else if (upper == "ENVELOPE") {
                    data += " ENVELOPE " + Envelope(m.Bytes);
                } else if (upper == "BODYSTRUCTURE") {
                    data += " BODYSTRUCTURE " + Structure(m.Bytes);
                } else if (upper.starts_with("BODY.PEEK[HEADER.FIELDS (")) {
                    const std::string name = upper.substr(26, upper.find(')') - 26);
                    data += " BODY[HEADER.FIELDS (" + name + ")] " + Literal(RawField(m.Bytes, name).value_or("") + "\r\n");
                } else if (upper.starts_with("BODY.PEEK[]")) {
                    std::string bytes = m.Bytes, origin;
                    if (const auto angle = upper.find('<'); angle != std::string::npos) {
                        const std::size_t dot = upper.find('.', angle);
                        const std::size_t offset = std::stoul(upper.substr(angle + 1, dot - angle - 1));
                        const std::size_t length = std::stoul(upper.substr(dot + 1));
                        bytes = offset < bytes.size() ? bytes.substr(offset, length) : std::string();
                        origin = "<" + std::to_string(offset) + ">";
                    }
                    data += " BODY[]" + origin + " " + Literal(bytes);
                } else {
                    return Tag(line) + " BAD Unknown fetch item\r\n";
                }
            }
            answer += "* " + std::to_string(i + 1) + " FETCH (" + data + ")\r\n";
        }
        return answer + Tag(line) + " OK FETCH completed\r\n";
    };
    auto store = [state](const std::string& line) {
        std::lock_guard lock(state->mutex);
        Folder* folder = state->Open();
        if (folder == nullptr || state->readOnly) return Tag(line) + " NO Current box is selected READ-ONLY.\r\n";
        const std::vector<std::string> words = Tokens(line);
        const std::string how = Upper(words.at(3));
        std::set<std::string> flags;
        for (std::size_t w = 4; w < words.size(); ++w)
            if (words[w] != "(" && words[w] != ")") flags.insert(words[w]);
        std::string answer;
        for (std::size_t i : state->Indexes(words.at(2))) {
            Message& m = folder->Messages[i];
            if (how.starts_with("+")) m.Flags.insert(flags.begin(), flags.end());
            else if (how.starts_with("-")) for (const auto& f : flags) m.Flags.erase(f);
            else m.Flags = flags;
        }
        return answer + Tag(line) + " OK STORE completed\r\n";
    };
    // Expunges the \Deleted messages of the open folder, only those of the UIDs when given.
    auto expunge = [state](const std::optional<std::vector<std::size_t>>& among) {
        Folder* folder = state->Open();
        std::string answer;
        for (std::size_t i = folder->Messages.size(); i-- > 0;) {
            const bool listed = !among || std::find(among->begin(), among->end(), i) != among->end();
            if (!listed || !folder->Messages[i].Flags.contains("\\Deleted")) continue;
            folder->Messages.erase(folder->Messages.begin() + static_cast<std::ptrdiff_t>(i));
            answer += "* " + std::to_string(i + 1) + " EXPUNGE\r\n";
        }
        return answer;
    };
    auto copy = [state](const std::string& line) {
        std::lock_guard lock(state->mutex);
        Folder* folder = state->Open();
        if (folder == nullptr) return Tag(line) + " NO No mailbox selected\r\n";
        const std::vector<std::string> words = Tokens(line);
        const std::string to = Upper(words.at(3)) == "INBOX" ? "INBOX" : words.at(3);
        if (!state->folders.contains(to)) return Tag(line) + " NO [TRYCREATE] Mailbox does not exist\r\n";
        std::vector<Message> copies;
        std::string from, made;
        for (std::size_t i : state->Indexes(words.at(2))) copies.push_back(folder->Messages[i]);
        Folder& target = state->folders[to];
        for (Message& m : copies) {
            from += (from.empty() ? "" : ",") + std::to_string(m.Uid);
            m.Uid = target.NextUid++;
            m.Flags.erase("\\Deleted");
            made += (made.empty() ? "" : ",") + std::to_string(m.Uid);
            target.Messages.push_back(std::move(m));
        }
        const std::string code = state->options.Uidplus && !copies.empty()
                                     ? "[COPYUID " + std::to_string(target.Validity) + " " + from + " " + made + "] "
                                     : "";
        return Tag(line) + " OK " + code + "COPY completed\r\n";
    };
    auto append = [state](const std::string& line, const std::string& literal) {
        std::lock_guard lock(state->mutex);
        const std::vector<std::string> words = Tokens(line);
        const std::string name = Upper(words.at(1)) == "INBOX" ? "INBOX" : words.at(1);
        if (!state->folders.contains(name)) return Tag(line) + " NO [TRYCREATE] Mailbox does not exist\r\n";
        if (state->selected == name && state->readOnly) return Tag(line) + " NO Current box is selected READ-ONLY.\r\n";
        Message m;
        for (std::size_t w = 2; w < words.size() && words[w] != ")"; ++w)
            if (words[w] != "(" && words[w].starts_with("\\")) m.Flags.insert(words[w]);
        m.Bytes = literal;
        Folder& f = state->folders[name];
        m.Uid = f.NextUid++;
        f.Messages.push_back(m);
        const std::string code = state->options.Uidplus ? "[APPENDUID " + std::to_string(f.Validity) + " " +
                                                              std::to_string(m.Uid) + "] "
                                                        : "";
        const std::string exists =
            state->selected == name ? "* " + std::to_string(f.Messages.size()) + " EXISTS\r\n" : "";
        return exists + Tag(line) + " OK " + code + "APPEND completed\r\n";
    };

    std::vector<ScriptedServer::Rule> rules = {
        {"CAPABILITY", "* CAPABILITY " + capabilities + "\r\n{tag} OK CAPABILITY completed\r\n"},
        {"LOGIN", "", [state, capabilities](const std::string& line) {
             std::lock_guard lock(state->mutex);
             state->selected.clear();
             return Tag(line) + " OK [CAPABILITY " + capabilities + "] LOGIN Ok.\r\n";
         }},
        {"NAMESPACE", "* NAMESPACE ((\"INBOX.\" \".\")) NIL ((\"#shared.\" \".\"))\r\n{tag} OK NAMESPACE completed\r\n"},
        {"SELECT", "", open(false)},
        {"EXAMINE", "", open(true)},
        {"LIST", "", list},
        {"STATUS", "", status},
        {"UID SEARCH", "", search},
        {"UID FETCH", "", fetch},
        {"UID STORE", "", store},
        {"UID COPY", "", copy},
        {"CLOSE", "", [state, expunge](const std::string& line) {
             std::lock_guard lock(state->mutex);
             if (state->Open() != nullptr && !state->readOnly) expunge(std::nullopt);
             state->selected.clear();
             return Tag(line) + " OK mailbox closed.\r\n";
         }},
        {"EXPUNGE", "", [state, expunge](const std::string& line) {
             std::lock_guard lock(state->mutex);
             if (state->Open() == nullptr || state->readOnly)
                 return Tag(line) + " NO Current box is selected READ-ONLY.\r\n";
             return expunge(std::nullopt) + Tag(line) + " OK EXPUNGE completed\r\n";
         }},
        {"NOOP", "", [state](const std::string& line) {
             std::lock_guard lock(state->mutex);
             const Folder* f = state->Open();
             return (f != nullptr ? "* " + std::to_string(f->Messages.size()) + " EXISTS\r\n" : std::string()) +
                    Tag(line) + " OK NOOP completed\r\n";
         }},
        {"APPEND", "", {}, append},
        {"LOGOUT", "* BYE Courteous server closing\r\n{tag} OK LOGOUT completed\r\n"}};
    if (options.Unselect)
        rules.insert(rules.begin(), ScriptedServer::Rule{"UNSELECT", "", [state](const std::string& line) {
                         std::lock_guard lock(state->mutex);
                         if (line.substr(line.find(' ') + 1) != "UNSELECT")
                             return Tag(line) + " BAD Unexpected extra arguments to Unselect\r\n";
                         state->selected.clear();
                         return Tag(line) + " OK Unselect completed\r\n";
                     }});
    if (options.Uidplus)
        rules.insert(rules.begin(), ScriptedServer::Rule{"UID EXPUNGE", "", [state, expunge](const std::string& line) {
                         std::lock_guard lock(state->mutex);
                         if (state->Open() == nullptr || state->readOnly)
                             return Tag(line) + " NO Current box is selected READ-ONLY.\r\n";
                         const auto among = state->Indexes(Tokens(line).at(2));
                         return expunge(among) + Tag(line) + " OK EXPUNGE completed\r\n";
                     }});
    for (const auto& [command, words] : options.Refusals)
        rules.insert(rules.begin(), ScriptedServer::Rule{command, "{tag} " + words + "\r\n"});
    server_ = std::make_unique<ScriptedServer>(ScriptedServer::Script{
        .Greeting = "* OK [CAPABILITY " + capabilities + "] Server ready.\r\n",
        .Rules = std::move(rules),
        .Tagged = true,
        .Unknown = "{tag} BAD Unknown command\r\n",
        .Tls = certificate});
}

PlainImap::~PlainImap() = default;

std::uint32_t PlainImap::Add(const std::string& folder, const std::string& bytes, std::set<std::string> flags) {
    std::lock_guard lock(state_->mutex);
    Folder& f = state_->folders.at(folder);
    Message m{f.NextUid++, bytes, std::move(flags)};
    f.Messages.push_back(m);
    return m.Uid;
}

std::vector<PlainImap::Message> PlainImap::Messages(const std::string& folder) const {
    std::lock_guard lock(state_->mutex);
    return state_->folders.at(folder).Messages;
}

std::uint32_t PlainImap::Validity(const std::string& folder) const {
    std::lock_guard lock(state_->mutex);
    return state_->folders.at(folder).Validity;
}

}  // namespace tarnwick::testing
