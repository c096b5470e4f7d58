#include "store/SignatureStore.h"

namespace tarnwick {

SignatureSettings SignatureStore::GetSignature(int account) const {
    SqliteConnection connection = Open();
    SqliteStatement row =
        connection.Prepare("SELECT plain,markup,use_html,on_new,on_reply FROM signatures WHERE account=$id");
    row.Bind("$id", account);
    if (!row.Step()) return {};
    return {row.Text(0), row.Text(1), row.Int32(2) != 0, row.Int32(3) != 0, row.Int32(4) != 0};
}

void SignatureStore::SaveSignature(int account, const SignatureSettings& settings) const {
    SqliteConnection connection = Open();
    connection
        .Prepare("INSERT OR REPLACE INTO signatures(account,plain,markup,use_html,on_new,on_reply) "
                 "VALUES($id,$text,$html,$mode,$new,$reply)")
        .Bind("$id", account)
        .Bind("$text", settings.Text)
        .Bind("$html", settings.Html)
        .Bind("$mode", settings.UseHtml ? 1 : 0)
        .Bind("$new", settings.NewMessages ? 1 : 0)
        .Bind("$reply", settings.Replies ? 1 : 0)
        .Run();
}

}  // namespace tarnwick
