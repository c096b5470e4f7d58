// Flat message lists and search: one keyset-paged query over the messages of a folder slot.
#include "store/MailSearch.h"

#include <chrono>
#include <limits>
#include <optional>

#include "store/MailTextIndex.h"
#include "store/MessageRows.h"

namespace tarnwick {

std::string MailSearch::SearchSql(bool text) { return SearchSql(text, Narrowing::None); }

std::string MailSearch::SearchSql(bool text, Narrowing narrowing) {
    // Rows of an account index beyond the list (left by a removed account) are not candidates, so they
    // neither fail the page nor take places of it.
    // The cursor is compared by value: the previous page's last row may have been deleted meanwhile.
    // The first page's pair lies above every real one, so the index seeks in both cases.
    // A row without a sender name or address is still a row: the sender filter sees them as empty.
    std::string sql =
        "SELECT account,id,sender,subject,unread,star,remote,stamp,address,reply,mid,attached,body,recipients,cc\r\n"
        "FROM messages m ";
    // Few candidates are read by id and sorted; many are checked in list order while the index is walked,
    // which stops at the page's last row.
    sql += narrowing == Narrowing::Few ? "NOT INDEXED " : narrowing == Narrowing::Many ? "INDEXED BY inbox " : "";
    sql +=
        "WHERE folder=$d AND ($a=-1 OR account=$a) AND +account BETWEEN 0 AND $last\r\n"
        "AND (stamp,id)<($stamp,$cursor)\r\n"
        "AND ($tab=0 OR ($tab=1 AND unread) OR ($tab=2 AND star))\r\n"
        "AND ($clip=0 OR attached) AND stamp>=$since\r\n"
        "AND instr(mail_upper(ifnull(sender,'')||' '||ifnull(address,'')),$from)>0\r\n"
        "AND ";
    if (narrowing != Narrowing::None) sql += "m.id IN (SELECT value FROM json_each($ids)) AND ";
    sql += text ? "(mail_contains(m.sender) OR mail_contains(m.address) OR mail_contains(m.subject)\r\n"
                  " OR mail_contains(m.recipients) OR mail_contains(m.cc) OR mail_contains(m.body))"
                : "1";
    sql += "\r\nORDER BY stamp DESC,id DESC LIMIT 50";
    return sql;
}

SearchFunctions MailSearch::RegisterSearch(SqliteConnection& connection, std::string_view text) {
    return SearchFunctions(connection.handle(), text);
}

std::vector<Header> MailSearch::Search(int account, std::string_view text, ListCursor cursor, FolderSlot folder, ListTab tab,
                                       std::string_view sender, bool attachmentsOnly, int days) const {
    SqliteConnection connection = Open();
    SearchFunctions functions = RegisterSearch(connection, text);
    std::optional<std::vector<std::int64_t>> candidates;
    if (functions.Filters()) candidates = MailTextIndex::Candidates(connection, text);
    // The sender filter narrows too: without it a rare sender walked the whole slot.
    if (!(candidates && candidates->empty()) && !sender.empty())
        if (auto senders = MailTextIndex::SenderCandidates(connection, sender))
            candidates = candidates ? MailTextIndex::Both(*candidates, *senders) : std::move(*senders);
    if (candidates && candidates->empty()) return {};
    const Narrowing narrowing = !candidates                          ? Narrowing::None
                                : candidates->size() <= kFewCandidates ? Narrowing::Few
                                                                       : Narrowing::Many;
    const std::string sql = SearchSql(functions.Filters(), narrowing);
    std::int64_t since = std::numeric_limits<std::int64_t>::min();
    if (days >= 1) {
        auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        since = now - static_cast<std::int64_t>(days) * 86400;
    }
    std::vector<Header> page;
    {
        SqliteStatement rows = connection.Prepare(sql);
        rows.Bind("$d", folder)
            .Bind("$a", account)
            .Bind("$last", static_cast<std::int64_t>(accounts_.size()) - 1)
            .Bind("$stamp", cursor.IsFirst() ? std::numeric_limits<std::int64_t>::max() : cursor.Stamp)
            .Bind("$cursor", cursor.Id)
            .Bind("$tab", tab)
            .Bind("$clip", attachmentsOnly)
            .Bind("$since", since)
            .Bind("$from", FoldUpperUnits(sender));
        if (candidates) rows.Bind("$ids", MailTextIndex::JsonList(*candidates));
        while (rows.Step())
            if (auto row = ListRow(rows, accounts_, folder)) page.push_back(std::move(*row));
    }
    return page;
}

}  // namespace tarnwick
