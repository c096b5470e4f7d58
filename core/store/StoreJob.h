#pragma once
// The base of the profile store's jobs (FolderStore, MessageCache, ...). A job holds the description of
// the database it works on by reference: the AccountCache that makes the job owns the description and
// outlives it. Like the store object, a job keeps no connection: every operation opens its own pooled
// one (Open) and gives it back before returning, so one job may serve several threads at once.
#include <string_view>

#include "store/ConnectionDescription.h"
#include "store/Sqlite.h"

namespace tarnwick {

class StoreJob {
protected:
    explicit StoreJob(const ConnectionDescription& connection) : connection_(connection) {}

    // A new pooled connection; the caller disposes it.
    SqliteConnection Open() const;
    // The first column of every row a query of one account ("$a") answers, as text, in answer order.
    template <typename Texts>
    Texts AccountTexts(std::string_view sql, int account) const {
        SqliteConnection connection = Open();
        SqliteStatement rows = connection.Prepare(sql);
        rows.Bind("$a", account);
        Texts texts;
        while (rows.Step()) texts.insert(texts.end(), rows.Text(0));
        return texts;
    }

    const ConnectionDescription& connection_;
};

}  // namespace tarnwick
