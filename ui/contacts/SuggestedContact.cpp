/*
 * Turns one message into the fields of a contact card. ContactAddress chooses the address, and
 * SuggestedContact then works in a fixed order: it settles the name, writes what the name gives,
 * cuts the body down to a short block of lines and hands each cell of that block to ReadCell. The
 * steps write to one ContactFields object. Since the block is read last and fills only fields that
 * are still free, what the name gave is kept. ReadCell also tells when to stop.
 */
#include "contacts/SuggestedContact.h"

#include <QString>
#include <QUrl>
#include <re2/re2.h>

#include <algorithm>

#include "contacts/ContactText.h"
#include "contacts/PhoneLink.h"
#include "text/Mime.h"

namespace tarnwick {

namespace {

constexpr std::size_t kBodyLimit = 250'000;
constexpr std::size_t kBlockLines = 18;
// Inclusive, and counted in code points: a line of 249 is read, one of 250 is skipped.
constexpr std::size_t kLongestLine = 249;

// One compiled expression per pattern, made on first use; RE2 objects are safe to share between threads.
const re2::RE2& Re(const char* pattern) {
    // The few fixed patterns below, keyed by their text's address.
    struct Entry {
        // The address stands for the text, so callers must pass the constants below and not a
        // buffer whose storage may be reused.
        const char* Text;
        // Held by pointer so that the references handed out stay valid when the vector grows and
        // moves its entries.
        std::unique_ptr<re2::RE2> Compiled;
    };
    static const auto compile = [](const char* text) {
        re2::RE2::Options options(re2::RE2::Quiet);
        options.set_case_sensitive(false);
        return std::make_unique<re2::RE2>(text, options);
    };
    // Each thread fills its own list, so no lock is needed here.
    thread_local std::vector<Entry> cache;
    for (const Entry& entry : cache)
        if (entry.Text == pattern) return *entry.Compiled;
    cache.push_back({pattern, compile(pattern)});
    return *cache.back().Compiled;
}

// Exactly one separator: jean.dupont fits, jean.paul.dupont does not.
const char* const kUserName = R"(^\p{L}{2,30}[._-]\p{L}{2,40}$)";
const char* const kCompanyName = R"(\s(SA|Sàrl|SAS|GmbH|AG|Ltd|Inc|LLC)\.?$)";
// Two to four words, so a single first name is not split.
const char* const kPersonName = R"(^[\p{L}\p{M}'’-]+(?:,? [\p{L}\p{M}'’-]+){1,3}$)";
const char* const kNotAPerson = R"(\b(SA|Sàrl|SAS|GmbH|AG|Ltd|Inc|LLC|team|support|service|newsletter|info|contact)\b)";
const char* const kQuoteHead =
    R"(^(?:[- ]*(?:original message|message d.origine|forwarded message|message transféré)|(?:from|de|von)\s*:|on .+ wrote:|le .+ a écrit\s*:))";
const char* const kGreeting =
    R"(^(cordialement|meilleures salutations|bien à vous|kind regards|best regards|regards|freundliche grüsse)[,!. ]*$)";
const char* const kSignatureLabel = R"(^(?:tél(?:éphone)?|tel|mobile|phone|portable|société|entreprise|company)\s*[:.])";
const char* const kStop = R"(^(?:unsubscribe|se désabonner|confidentialité|disclaimer|privacy policy|ce message et ses pièces))";
const char* const kLabelled =
    R"(^(?P<key>entreprise|société|company|fonction|poste|title|service|department|pays|country)\s*:\s*(?P<text>[^|]{2,90})$)";
const char* const kCompanyLine = R"(^[\p{L}\d .&'-]{2,70} (SA|Sàrl|SAS|GmbH|AG|Ltd|Inc|LLC)\.?$)";
// Needs a label or a leading plus, so a bare 021 555 01 02 is not taken. The plus has its own
// group when there is no label; after a label it falls in the digits group.
const char* const kPhone =
    R"(^(?:(tél(?:éphone)?|tel|mobile|portable|direct|t|m|phone|cell|fixe|fax)\s*[:.]?\s*|(\+))(\+?\d[\d ().–-]{6,28}\d)(?:$|\s*[|/]))";
const char* const kWebSite = R"(\b(?:https?://|www\.)[\w.-]+\.[a-z]{2,20}\b)";
// CH-1003 Lausanne gives 1003 and Lausanne.
const char* const kPostalCity = R"(^(?:CH-|FR-|DE-)?(\d{4,5})\s+([\p{L} .'-]{2,50})$)";
const char* const kStreet =
    R"(^(?:\d{1,5}[a-z]?,?\s+)?(?:rue|avenue|av\.|chemin|route|place|boulevard|quai|allée) .{2,75}$)";

bool Has(std::string_view text, const char* pattern) { return re2::RE2::PartialMatch(text, Re(pattern)); }

// Code points of UTF-8 text.
std::size_t Characters(std::string_view text) {
    // Counts the bytes that do not continue a character: é is C3 A9 in UTF-8, and only C3 counts.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string WithoutControls(const std::string& text) {
    QString kept = QString::fromStdString(text);
    // Tabs and line breaks are controls too, so the name ends up on one line; they are removed and
    // not turned into blanks.
    kept.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    const std::string bare = kept.toStdString();
    return std::string(ContactText::Trim(bare));
}

bool Quoted(std::string_view line) { return ContactText::TrimStart(line).starts_with('>'); }

// A field is set only once: the first line that gives it wins.
void SetOnce(ContactFields& fields, const std::string& key, std::string value) {
    if (!fields.Find(key)) fields.Set(key, std::move(value));
}

// Compares the exact text, so a number repeated as it was written is not added twice.
bool HeldBySomeField(const ContactFields& fields, const std::string& value) {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& entry) { return entry.second == value; });
}

// The company's own site: a web address in the cell whose host is the sender's domain (or www. and it).
std::optional<std::string> CompanySite(std::string_view cell, const std::string& domain) {
    re2::StringPiece found;
    if (!Re(kWebSite).Match(cell, 0, cell.size(), re2::RE2::UNANCHORED, &found, 1))
        return std::nullopt;
    std::string text(found.data(), found.size());
    // QUrl needs a scheme to find a host: without one the text would be a relative URL with an
    // empty host.
    if (ContactText::StartsWithIgnoreCase(text, "www.")) text = "https://" + text;
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
    const std::string host = url.host().toStdString();
    if (!ContactText::EqualsIgnoreCase(host, domain) && !ContactText::EqualsIgnoreCase(host, "www." + domain))
        return std::nullopt;
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString(QUrl::FullyEncoded)
        .toStdString();
}

// One cell of the signature block; false when it ends the analysis.
bool ReadCell(std::string_view cell, const std::string& domain, ContactFields& fields, int& phones) {
    // Tested first, so that nothing in a cell of closing legal or unsubscribe text is read as a
    // field.
    if (Has(cell, kStop)) return false;

    std::string key, text;
    if (re2::RE2::PartialMatch(cell, Re(kLabelled), &key, &text)) {
        // The match ignores case but the comparisons below do not.
        key = ContactText::LowerInvariant(key);
        // Poste: Comptable goes to TITLE; the keys not named here, entreprise, société and
        // company, fall through to ORG.0.
        const char* field = key == "pays" || key == "country"                       ? "ADR.6"
                            : key == "poste" || key == "title" || key == "fonction" ? "TITLE"
                            : key == "service" || key == "department"               ? "ORG.1"
                                                                                    : "ORG.0";
        SetOnce(fields, field, text);
    }
    // ORG.0 may already hold the sender's name or a labelled company; either one stays.
    if (Has(cell, kCompanyLine)) SetOnce(fields, "ORG.0", std::string(cell));

    std::string label, plus, digits;
    // phones counts the numbers taken from the cells so far, at most three, and also names the
    // fields: TEL, TEL#1, TEL#2.
    if (phones < 3 && re2::RE2::PartialMatch(cell, Re(kPhone), &label, &plus, &digits)) {
        const std::string number = plus + digits;
        const auto count = std::count_if(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
        // The pattern's length includes blanks and dots, so the digits are counted apart: +41 21
        // 555 01 02 has 11 and passes.
        if (count >= 8 && count <= 16 && PhoneLink(number) && !HeldBySomeField(fields, number)) {
            const std::string name = phones == 0 ? std::string("TEL") : "TEL#" + std::to_string(phones);
            label = ContactText::LowerInvariant(label);
            // Labels such as tel, direct or fixe, and a number with only a plus, become WORK.
            const char* type = label == "mobile" || label == "portable" || label == "cell" || label == "m" ? "CELL"
                               : label == "fax"                                                          ? "FAX"
                                                                                                         : "WORK";
            fields.Set(name, number);
            fields.Set(name + ":type", std::string("TEL;TYPE=") + type);
            ++phones;
        }
    }

    if (!fields.Find("URL"))
        if (std::optional<std::string> site = CompanySite(cell, domain)) fields.Set("URL", *site);

    std::string postal, city;
    if (re2::RE2::PartialMatch(cell, Re(kPostalCity), &postal, &city)) {
        // These two are set nowhere else, so the postal code and the city come from the same cell.
        SetOnce(fields, "ADR.5", postal);
        SetOnce(fields, "ADR.3", city);
    }
    // The pattern lets the house number be absent; the digit test keeps out prose such as "place
    // libre dans la salle" and lets Rue du Lac 12 through.
    if (Has(cell, kStreet) && std::any_of(cell.begin(), cell.end(), [](char c) { return c >= '0' && c <= '9'; }))
        SetOnce(fields, "ADR.2", std::string(cell));
    // A cell that fits no pattern is passed over and reading goes on.
    return true;
}

bool SentOrDraft(const Header& header) {
    return header.Folder == FolderSlot::Sent || header.Folder == FolderSlot::Drafts;
}

}  // namespace

bool PlainAddress(std::string_view text) {
    if (text.empty() || text.find('@') == std::string_view::npos) return false;
    const std::vector<ListedAddress> parsed = AddressesOf(std::string(text));
    return parsed.size() == 1 && parsed.front().Name.empty() && parsed.front().Address == text;
}

std::vector<std::string> Participants(const std::string& text) {
    std::vector<std::string> out;
    for (ListedAddress& address : AddressesOf(text)) out.push_back(std::move(address.Address));
    return out;
}

std::optional<std::string> ContactAddress(const Header& header) {
    if (!header.Real) return std::nullopt;
    std::string address;
    if (SentOrDraft(header)) {
        const std::vector<std::string> recipients = Participants(header.Real->Recipients.value_or(std::string()));
        address = recipients.empty() ? header.Real->ReplyTo : recipients.front();
    } else {
        address = header.Real->From;
    }
    // Also covers an empty sender or reply address, which PlainAddress refuses.
    if (!PlainAddress(address)) return std::nullopt;
    return address;
}

ContactCard SuggestedContact(const Header& header, const std::string& address, const std::string& body) {
    ContactFields fields;
    fields.Set("EMAIL", address);

    std::string name(ContactText::Trim(header.Sender));
    // A sender text with an '@' may be a whole mailbox, of which only the display name is wanted.
    // If it does not parse to exactly one, the '@' stays and the test further down clears the
    // name.
    if (name.find('@') != std::string::npos) {
        const std::vector<ListedAddress> parsed = AddressesOf(name);
        if (parsed.size() == 1) name = parsed.front().Name;
    }
    name = WithoutControls(name);
    if (Characters(name) > 160 || name.find('@') != std::string::npos) name.clear();

    const std::size_t at = address.rfind('@');
    const std::string domain = at == std::string::npos ? std::string() : address.substr(at + 1);

    // In sent mail and drafts the body is the user's own, so its signature would not describe the
    // contact.
    const bool bodyCounts = !SentOrDraft(header) && Characters(body) <= kBodyLimit;
    // Must stay unchanged once it is split: lines, and later unquoted, kept and block, are views
    // into it.
    std::string text;
    std::vector<std::string_view> lines;
    if (bodyCounts) {
        text = ContactText::NormalizeLineEnds(body);
        lines = ContactText::SplitOn(text, '\n');
    }

    // The address's user part as a first and last name, written on a line of its own near the end.
    if (name.empty() && bodyCounts) {
        std::string user = at == std::string::npos ? address : address.substr(0, at);
        // A plus tag is dropped: jean.dupont+news becomes jean.dupont, then jean dupont, and a
        // line Jean Dupont gives the name with its own capitals.
        user = user.substr(0, user.find('+'));
        if (Has(user, kUserName)) {
            std::replace_if(user.begin(), user.end(), [](char c) { return c == '.' || c == '_' || c == '-'; }, ' ');
            std::vector<std::string_view> unquoted;
            for (const std::string_view line : lines) {
                if (Quoted(line)) break;
                unquoted.push_back(line);
            }
            // Blank lines count towards the limit here, unlike in the signature search below.
            const std::size_t from = unquoted.size() > kBlockLines ? unquoted.size() - kBlockLines : 0;
            for (std::size_t i = from; i < unquoted.size(); ++i) {
                const std::string_view line = ContactText::Trim(unquoted[i]);
                if (ContactText::EqualsIgnoreCase(line, user)) {
                    name = std::string(line);
                    break;
                }
            }
        }
    }

    fields.Set("FN", name.empty() ? address : name);
    if (Has(name, kCompanyName)) fields.Set("ORG.0", name);
    // The shape alone would also fit Tarn SA or Support Client, so words that mark a company or a
    // shared mailbox rule the split out.
    if (Has(name, kPersonName) && !Has(name, kNotAPerson)) {
        std::string given, family;
        if (const std::size_t comma = name.find(','); comma != std::string::npos) {
            family = ContactText::Trim(std::string_view(name).substr(0, comma));
            given = ContactText::Trim(std::string_view(name).substr(comma + 1));
        } else {
            // Marie Anne Dupont gives Marie and Anne Dupont. The pattern guarantees a blank, so
            // the search for it succeeds.
            const std::size_t blank = name.find(' ');
            given = name.substr(0, blank);
            family = name.substr(blank + 1);
        }
        fields.Set("N.1", given);
        fields.Set("N.0", family);
    }

    if (bodyCounts) {
        std::vector<std::string_view> kept;
        for (const std::string_view raw : lines) {
            const std::string_view line = ContactText::Trim(raw);
            // Everything from the first quoted line or reply heading on is taken as an earlier
            // message.
            if (line.starts_with('>') || Has(line, kQuoteHead)) break;
            if (line.empty() || Characters(line) > kLongestLine) continue;
            kept.push_back(line);
        }
        // Cut only after blank and overlong lines are gone, so they do not use up the 18 places.
        if (kept.size() > kBlockLines) kept.erase(kept.begin(), kept.end() - kBlockLines);

        std::optional<std::size_t> start;
        // Searches backwards so that the last mark wins: with Cordialement, Marie Dupont and a
        // phone line, the block starts at the name. The decrement inside the condition ends the
        // unsigned count at 0.
        for (std::size_t i = kept.size(); i-- > 0;) {
            const std::string_view line = kept[i];
            // Trimming has already reduced a "-- " line to its two dashes. A name of one or two
            // characters is not used as a mark, since it could match a stray line.
            if (line == "--" || (Characters(name) > 2 && ContactText::EqualsIgnoreCase(line, name)) ||
                Has(line, kGreeting)) {
                start = i;
                break;
            }
        }
        const std::vector<std::string_view> block(kept.begin() + static_cast<std::ptrdiff_t>(start.value_or(0)),
                                                  kept.end());
        // Without a start mark the block is all the kept lines, and it is read only if one of them
        // holds the address or a label such as tel:. The underscore is there because signed is a
        // keyword.
        const bool signed_ =
            start || std::any_of(block.begin(), block.end(), [&](std::string_view line) {
                return ContactText::ContainsIgnoreCase(line, address) || Has(line, kSignatureLabel);
            });
        int phones = 0;
        bool going = signed_;
        // A false from ReadCell ends both loops: break leaves the cells, and going leaves the
        // lines.
        for (std::size_t i = 0; going && i < block.size(); ++i)
            for (const std::string_view part : ContactText::SplitOn(block[i], '|')) {
                const std::string_view cell = ContactText::Trim(part);
                if (cell.empty()) continue;
                if (!ReadCell(cell, domain, fields, phones)) {
                    going = false;
                    break;
                }
            }
    }
    return ContactCard(std::move(fields));
}

}  // namespace tarnwick
