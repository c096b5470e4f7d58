#include "store/ContactReplicationStore.h"

namespace tarnwick {

std::vector<ContactReplication> ContactReplicationStore::Replications(std::string_view space,
                                                                      std::optional<int> source) const {
    SqliteConnection connection = Open();
    SqliteStatement rows =
        connection.Prepare("SELECT * FROM contact_replication_v1 WHERE space=$s AND ($a IS NULL OR source=$a)");
    rows.Bind("$s", space);
    if (source) rows.Bind("$a", *source);
    else rows.BindNull("$a");
    std::vector<ContactReplication> pairs;
    while (rows.Step())
        pairs.push_back({rows.Text(0), rows.Text(1), rows.Int32(2), rows.Text(3), rows.Text(4), rows.Text(5),
                         rows.Int32(6), rows.Text(7), rows.Text(8), rows.Text(9)});
    return pairs;
}

bool ContactReplicationStore::FollowContact(const ContactReplication& pair) const {
    for (const std::string* field : {&pair.Id, &pair.Space, &pair.SourceUrl, &pair.SourceUid, &pair.SourceTag,
                                     &pair.TargetUrl, &pair.TargetUid, &pair.TargetTag})
        if (field->empty()) throw ArgumentException();
    return Open()
               .Prepare("INSERT OR IGNORE INTO contact_replication_v1 SELECT $id,$space,$a,$u,$ai,$av,$b,$v,$bi,$bv\r\n"
                        "WHERE $a<>$b AND (SELECT count(*) FROM dav WHERE account IN ($a,$b) AND service=0 AND "
                        "enabled=1)=2\r\n"
                        "    AND NOT EXISTS(SELECT 1 FROM contact_replication_v1 WHERE\r\n"
                        "        (source=$a AND source_url=$u) OR (source=$b AND source_url=$v) OR\r\n"
                        "        (target=$a AND target_url=$u) OR (target=$b AND target_url=$v))")
               .Bind("$id", pair.Id)
               .Bind("$space", pair.Space)
               .Bind("$a", pair.Source)
               .Bind("$u", pair.SourceUrl)
               .Bind("$ai", pair.SourceUid)
               .Bind("$av", pair.SourceTag)
               .Bind("$b", pair.Target)
               .Bind("$v", pair.TargetUrl)
               .Bind("$bi", pair.TargetUid)
               .Bind("$bv", pair.TargetTag)
               .Run() == 1;
}

void ContactReplicationStore::StopFollowing(std::string_view id) const {
    Open().Prepare("DELETE FROM contact_replication_v1 WHERE id=$id").Bind("$id", id).Run();
}

void ContactReplicationStore::AdvanceReplication(const ContactReplication& pair) const {
    Open()
        .Prepare("UPDATE contact_replication_v1 SET source_tag=$a,target_tag=$b WHERE id=$id")
        .Bind("$a", pair.SourceTag)
        .Bind("$b", pair.TargetTag)
        .Bind("$id", pair.Id)
        .Run();
}

}  // namespace tarnwick
