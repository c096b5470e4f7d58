#include "store/MailStore.h"

#include <gmime/gmime.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/Errors.h"
#include "store/ConnectionPool.h"
#include "store/MimeSupport.h"
#include "store/SampleMail.h"
#include "store/SearchFunctions.h"
#include "text/Mime.h"

namespace tarnwick {
namespace {

constexpr std::string_view kSchema =
    "CREATE TABLE mail(id INTEGER PRIMARY KEY, sender TEXT, recipient TEXT, subject TEXT, unread INTEGER DEFAULT 0, "
    "favorite INTEGER DEFAULT 0, folder INTEGER DEFAULT 0);\r\n"
    "CREATE VIRTUAL TABLE idx USING fts5(sender,recipient,subject,content='mail',content_rowid='id');";

constexpr std::string_view kWordsQuery =
    "SELECT mail.id,mail.sender,mail.subject,unread,favorite,folder FROM idx JOIN mail ON mail.id=idx.rowid\r\n"
    "WHERE idx MATCH $q AND id<=$limit AND folder=$folder AND ($tab=0 OR ($tab=1 AND unread) OR ($tab=2 AND favorite)) "
    "ORDER BY id DESC LIMIT 50";
constexpr std::string_view kListQuery =
    "SELECT id,sender,subject,unread,favorite,folder FROM mail WHERE id<=$limit AND folder=$folder AND ($tab=0 OR "
    "($tab=1 AND unread) OR ($tab=2 AND favorite)) ORDER BY id DESC LIMIT 50";
// The sender filter folds case like the stored list's filter does (the sample names have accented capitals).
// The columns are qualified: the full-text table of the word search has a sender column of its own.
constexpr std::string_view kFilters =
    " AND instr(mail_upper(mail.sender),$sender)>0 AND ($attached=0 OR mail.sender=$lake) AND mail.id>=$min ORDER BY";

// One paragraph per sample sender, in sender order.
constexpr std::array<std::string_view, SampleMail::kSenders> kParagraphs = {
    "On a trouvé un chalet au bord du lac pour le week-end prochain. Il y a une petite plage et on peut se baigner "
    "dans l’eau. Le samedi, on pourrait faire le tour du lac à vélo. Dis-moi vite si tu es partante !",
    "Voici les maquettes des nouvelles pages du site. Nous avons revu la page d’accueil et simplifié le menu. "
    "Dis-nous ce que tu en penses avant vendredi, nous ajusterons les couleurs ensuite.",
    "Pour la sortie de samedi, rendez-vous à 9 h devant la gare. Prévois de bonnes chaussures et un pique-nique. "
    "Nous serons de retour vers 17 h.",
    "Je t’envoie le devis pour l’impression des affiches. Le prix comprend deux cents exemplaires au format A3 sur "
    "papier recyclé. Si tout te convient, je peux lancer la commande lundi.",
    "Les photos de dimanche sont en ligne dans notre album commun. Il y en a de très belles du coucher de soleil. "
    "N’hésite pas à ajouter les tiennes.",
    "Peux-tu me dire quelles dates te conviennent pour les prochaines réunions ? Je propose le mardi 12 ou le "
    "jeudi 14, à 18 h, dans la salle habituelle.",
    "Tu trouveras les documents du projet dans le dossier partagé : le cahier des charges, le budget et le "
    "planning. Dis-moi si quelque chose manque."};

std::string SqlText(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

std::string Sender(int k) { return std::string(SampleMail::kSenderNames[static_cast<std::size_t>(k)]); }

void Replace(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

std::string HtmlEncode(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\n': out += "<br>"; break;
        default: out += c;
        }
    }
    return out;
}

template <typename T>
using Owned = GOwned<T>;

Owned<GMimeTextPart> TextPart(const char* subtype, const std::string& text) {
    Owned<GMimeTextPart> part(g_mime_text_part_new_with_subtype(subtype));
    g_mime_text_part_set_text(part.get(), text.c_str());
    g_mime_part_set_content_encoding(GMIME_PART(part.get()), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
    return part;
}

}  // namespace

void MailStore::Bind(std::shared_ptr<AccountCache> store) {
    std::lock_guard lock(mutex_);
    store_ = std::move(store);
}

std::shared_ptr<AccountCache> MailStore::Store() const {
    std::lock_guard lock(mutex_);
    return store_;
}

std::string MailStore::RecipientAddress(int mailbox) {
    return "lea" + std::to_string(mailbox) + "@" + std::string(kSampleDomain);
}

std::filesystem::path MailStore::DatabasePath(int mailbox) const {
    return directory_ / ("demo-" + std::to_string(mailbox) + ".db");
}

SqliteConnection MailStore::OpenMailbox(int mailbox) const {
    ConnectionDescription plain;
    plain.DataSource = std::filesystem::absolute(DatabasePath(mailbox)).lexically_normal();
    plain.Pooling = false;
    return ConnectionPool::Open(plain);
}

int MailStore::Prepare() const {
    std::filesystem::create_directories(directory_);
    for (int n = 0; n < SampleMail::kMailboxes; ++n) PrepareMailbox(n);
    return SampleMail::kMailboxes;
}

void MailStore::PrepareMailbox(int n) const {
    SqliteConnection connection = OpenMailbox(n);
    if (connection.ScalarInt("PRAGMA user_version").value_or(0) == 1) return;
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    // A file left by something else than an interrupted preparation starts again from nothing too.
    connection.Execute("DROP TABLE IF EXISTS idx;DROP TABLE IF EXISTS mail");
    connection.Execute(kSchema);
    {
        SqliteStatement insert = connection.Prepare("INSERT INTO mail(id,sender,recipient,subject) VALUES($id,$s,$r,$t)");
        const std::string recipient = RecipientAddress(n);
        for (int j = 1; j <= kSampleMessages; ++j) {
            const int k = (n - 5 * j + 50000) % SampleMail::kSenders;
            std::string subject(SampleMail::kSubjects[static_cast<std::size_t>(k)]);
            if (j < kSampleMessages - 1) subject += " · " + std::to_string(j);
            insert.Bind("$id", j).Bind("$s", Sender(k)).Bind("$r", recipient).Bind("$t", subject);
            insert.Run();
            sqlite3_reset(insert.handle());
        }
    }
    connection.Execute("UPDATE mail SET unread=1 WHERE id BETWEEN 9996 AND 9999;"
                       "UPDATE mail SET unread=1 WHERE id=10000 AND sender IN (" +
                       SqlText(Sender(1)) + "," + SqlText(Sender(2)) + "," + SqlText(Sender(3)) +
                       ");"
                       "UPDATE mail SET favorite=1 WHERE id%13=0 OR (id=10000 AND sender=" +
                       SqlText(Sender(1)) +
                       ");"
                       "UPDATE mail SET folder=1 WHERE id%17=0;"
                       "INSERT INTO idx(idx) VALUES('rebuild');"
                       "PRAGMA user_version=1");
    transaction.Commit();
}

std::vector<Header> MailStore::Search(int account, std::string_view text, ListCursor cursor, FolderSlot folder, ListTab tab,
                                      std::string_view sender, bool attachmentsOnly, int days) const {
    if (auto store = Store()) return store->Search(account, text, cursor, folder, tab, sender, attachmentsOnly, days);

    std::string query;
    int words = 0;
    for (std::size_t at = 0; at < text.size() && words < 12;) {
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        if (words++) query += " AND ";
        query += '"';
        for (char c : word) query += c == '"' ? std::string("\"\"") : std::string(1, c);
        query += "\"*";
    }
    std::string sql(words ? kWordsQuery : kListQuery);
    const bool filtered = attachmentsOnly || !sender.empty() || days > 0;
    if (filtered) sql.replace(sql.find(" ORDER BY"), 9, kFilters);

    const std::int64_t stamp = cursor.IsFirst() ? ListCursor::kFirst : std::min<std::int64_t>(cursor.Stamp, ListCursor::kFirst);
    std::vector<Header> rows;
    for (int n = 0; n < SampleMail::kMailboxes; ++n) {
        if (account != -1 && account != n) continue;
        SqliteConnection connection = OpenMailbox(n);
        SearchFunctions functions(connection.handle(), {});
        SqliteStatement select = connection.Prepare(sql);
        select.Bind("$folder", folder).Bind("$tab", tab).Bind("$limit", (stamp + n - 5) / 5);
        if (words) select.Bind("$q", query);
        if (filtered) {
            select.Bind("$sender", FoldUpperUnits(sender))
                .Bind("$attached", attachmentsOnly)
                .Bind("$lake", Sender(0))
                .Bind("$min", days > 0 ? kSampleMessages - static_cast<std::int64_t>(days) * 288 : 0);
        }
        while (select.Step()) {
            Header h;
            h.Account = n;
            h.Id = select.Int32(0);
            h.Sender = select.Text(1);
            h.Subject = select.Text(2);
            h.Unread = select.Int64(3) != 0;
            h.Favorite = select.Int64(4) != 0;
            h.Folder = FolderSlot{select.Int32(5)};
            rows.push_back(std::move(h));
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Header& a, const Header& b) { return a.Stamp() > b.Stamp(); });
    if (rows.size() > static_cast<std::size_t>(AccountCache::kPageSize)) rows.resize(AccountCache::kPageSize);
    return rows;
}

std::vector<int> MailStore::UnreadCounts(FolderSlot folder) const {
    if (auto store = Store()) return store->UnreadCounts(folder);
    std::vector<int> counts;
    for (int n = 0; n < SampleMail::kMailboxes; ++n) {
        SqliteConnection connection = OpenMailbox(n);
        SqliteStatement count = connection.Prepare("SELECT COUNT(*) FROM mail WHERE unread=1 AND folder=$f");
        count.Bind("$f", folder);
        counts.push_back(count.Step() ? count.Int32(0) : 0);
    }
    return counts;
}

void MailStore::Update(const Header& row) const {
    if (row.Real) {
        auto store = Store();
        if (!store) throw InvalidOperationException();
        store->Update(row);
        return;
    }
    if (row.Account < 0 || row.Account >= SampleMail::kMailboxes) throw ArgumentOutOfRangeException();
    SqliteConnection connection = OpenMailbox(row.Account);
    connection.Prepare("UPDATE mail SET unread=$u, favorite=$f, folder=$d WHERE id=$id")
        .Bind("$u", row.Unread)
        .Bind("$f", row.Favorite)
        .Bind("$d", row.Folder)
        .Bind("$id", row.Id)
        .Run();
}

Bytes MailStore::Sample(const Header& row) {
    EnsureMimeLibrary();
    const int person = row.Person();
    const std::string name = row.Sender;
    const std::string recipient(kSampleRecipient);
    std::string paragraph(kParagraphs[static_cast<std::size_t>(person)]);
    std::string signature = name;
    std::string greeting = "Bonjour";
    if (row.Lake()) {
        greeting = "Salut";
        Replace(paragraph, "l’eau.", "l’eau, juste à côté du sentier.");
        Replace(paragraph, "vélo.", "vélo. Je te joins l’itinéraire.");
        signature = name.substr(0, name.find(' '));
    }
    const std::string plain = greeting + " " + recipient + ",\n\n" + paragraph + "\n\nÀ bientôt,\n" + signature;
    const std::string html =
        "<!doctype html>\n<meta charset=utf-8>\n"
        "<meta name=viewport content=\"width=device-width, initial-scale=1\">\n"
        "<meta http-equiv=Content-Security-Policy content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
        "<body style=\"font:17px sans-serif;line-height:1.6;color:#141826\">\n"
        "<h3>Tarnwick · Démonstration</h3>\n" +
        HtmlEncode(plain) + "</body>";

    Owned<GMimeMessage> message(g_mime_message_new(TRUE));
    const std::string from = "contact" + std::to_string(row.Account) + "@" + std::string(kSampleDomain);
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, name.c_str(), from.c_str());
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, recipient.c_str(),
                               RecipientAddress(row.Account).c_str());
    g_mime_message_set_subject(message.get(), row.Subject.c_str(), "utf-8");
    Owned<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
    auto text = TextPart("plain", plain);
    auto markup = TextPart("html", html);
    g_mime_multipart_add(alternative.get(), GMIME_OBJECT(text.get()));
    g_mime_multipart_add(alternative.get(), GMIME_OBJECT(markup.get()));
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(alternative.get()));
    char* serialized = g_mime_object_to_string(GMIME_OBJECT(message.get()), nullptr);
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(serialized),
                reinterpret_cast<const std::uint8_t*>(serialized) + std::strlen(serialized));
    g_free(serialized);
    return bytes;
}

}  // namespace tarnwick
