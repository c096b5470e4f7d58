// The account list and its protected credentials. A blob is sealed under the account's binding, so it
// opens only for the address and servers it was written for.
#include "store/AccountList.h"

#include <mutex>

#include "accounts/AccountCredentials.h"
#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "base/Errors.h"
#include "keys/DeviceProtection.h"
#include "store/ConnectionPool.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

constexpr std::string_view kUpsert =
    "INSERT INTO accounts VALUES($id,$addr,$pop,$ih,$ip,$it,$iu,$oh,$op,$ot,$ou,$label,$color,$secret)\n"
    "ON CONFLICT(address) DO UPDATE SET label=excluded.label,color=excluded.color,protected=excluded.protected,\n"
    "ih=excluded.ih,ip=excluded.ip,it=excluded.it,iu=excluded.iu,\n"
    "oh=excluded.oh,op=excluded.op,ot=excluded.ot,ou=excluded.ou";

Bytes Seal(std::string& text, const Profile& profile) {
    Bytes plain = ToBytes(text);
    Wipe(text);
    const auto binding = AccountList::Binding(profile);
    try {
        Bytes blob = DeviceProtection::Protect(plain, binding);
        Wipe(plain);
        return blob;
    } catch (...) {
        Wipe(plain);
        throw;
    }
}

}  // namespace

Sha256Digest AccountList::Binding(const Profile& profile) { return AccountCredentials::Binding(profile); }

int AccountList::Save(const Profile& profile, const AccountSecret* secret, std::optional<int> expectedIndex,
                      SqliteTransaction* transaction) {
    profile.Validate();
    int index = static_cast<int>(accounts_.size());
    for (std::size_t i = 0; i < accounts_.size(); ++i)
        if (EqualsIgnoreCase(accounts_[i].Address, profile.Address)) {
            index = static_cast<int>(i);
            break;
        }
    if (index < static_cast<int>(accounts_.size())) {
        const Profile& stored = accounts_[static_cast<std::size_t>(index)];
        if (expectedIndex != index) {
            Profile relabelled = stored;
            relabelled.Label = profile.Label;
            relabelled.Color = profile.Color;
            if (!(relabelled == profile))
                throw InvalidOperationException("Cette adresse est associée à une autre configuration.");
        } else if (stored.Address != profile.Address || stored.Pop != profile.Pop) {
            // The row keeps its address and POP flag on conflict: a list entry that differed from them
            // would describe an account the database does not hold.
            throw InvalidOperationException();
        }
    }

    std::optional<Bytes> blob;
    if (secret != nullptr) {
        if (secret->Google && !GoogleMail::Matches(profile)) throw InvalidOperationException();
        if (secret->Microsoft && !secret->Microsoft->Matches(profile)) throw InvalidOperationException();
        std::string text = AccountCredentials::Text(*secret);
        blob = Seal(text, profile);
    }

    SqliteConnection own;
    SqliteConnection& connection = transaction ? transaction->connection() : (own = Open(), own);
    SqliteStatement upsert = connection.Prepare(kUpsert);
    upsert.Bind("$id", index)
        .Bind("$addr", profile.Address)
        .Bind("$pop", profile.Pop)
        .Bind("$ih", profile.Incoming.Host)
        .Bind("$ip", profile.Incoming.Port)
        .Bind("$it", profile.Incoming.StartTls)
        .Bind("$iu", profile.Incoming.Login)
        .Bind("$oh", profile.Outgoing.Host)
        .Bind("$op", profile.Outgoing.Port)
        .Bind("$ot", profile.Outgoing.StartTls)
        .Bind("$ou", profile.Outgoing.Login)
        .Bind("$label", profile.Label)
        .Bind("$color", profile.Color);
    if (blob)
        upsert.BindBlob("$secret", *blob);
    else
        upsert.BindNull("$secret");
    upsert.Run();

    if (index == static_cast<int>(accounts_.size()))
        accounts_.push_back(profile);
    else
        accounts_[static_cast<std::size_t>(index)] = profile;

    if (secret != nullptr && secret->Microsoft && blob) BindMicrosoft(index, profile, *blob, secret->Microsoft);
    return index;
}

int AccountList::UpdateVerified(int index, const Profile& profile, const AccountSecret& secret) {
    if (index < 0 || index >= static_cast<int>(accounts_.size())) throw InvalidOperationException();
    const Profile& stored = accounts_[static_cast<std::size_t>(index)];
    if (stored.Address != profile.Address || stored.Pop != profile.Pop) throw InvalidOperationException();
    return Save(profile, &secret, index, nullptr);
}

void AccountList::UpdateAppearance(int account, const std::string& label, const std::string& color,
                                   SqliteTransaction* transaction) {
    if (account < 0 || account >= static_cast<int>(accounts_.size())) throw ArgumentOutOfRangeException();
    Profile changed = accounts_[static_cast<std::size_t>(account)];
    changed.Label = label;
    changed.Color = color;
    changed.Validate();
    SqliteConnection own;
    SqliteConnection& connection = transaction ? transaction->connection() : (own = Open(), own);
    int rows = connection.Prepare("UPDATE accounts SET label=$label,color=$color WHERE id=$id")
                   .Bind("$label", label)
                   .Bind("$color", color)
                   .Bind("$id", account)
                   .Run();
    if (rows != 1) throw InvalidOperationException();
    accounts_[static_cast<std::size_t>(account)] = std::move(changed);
}

std::optional<AccountSecret> AccountList::Unlock(int index) const {
    if (index < 0 || index >= static_cast<int>(accounts_.size())) throw ArgumentOutOfRangeException();
    const Profile& profile = accounts_[static_cast<std::size_t>(index)];
    Bytes blob;
    {
        SqliteConnection connection = Open();
        SqliteStatement row = connection.Prepare("SELECT protected FROM accounts WHERE id=$id");
        row.Bind("$id", index);
        if (!row.Step() || row.IsNull(0)) return std::nullopt;
        blob = row.Blob(0);
    }
    Bytes plain;
    try {
        plain = DeviceProtection::Unprotect(blob, Binding(profile));
    } catch (const KeyStoreUnavailableException&) {
        throw KeyStoreUnavailableException("Coffre système indisponible.", std::current_exception());
    } catch (const PlatformNotSupportedException&) {
        throw KeyStoreUnavailableException("Coffre système indisponible.", std::current_exception());
    } catch (const CryptographicException&) {
        return std::nullopt;  // sealed for other settings, damaged, or the master key is gone
    }
    std::string text = ToString(plain);
    Wipe(plain);
    std::optional<AccountSecret> secret;
    try {
        secret = AccountCredentials::Read(profile, text);
    } catch (const FormatException&) {
        secret.reset();
    }
    Wipe(text);
    if (secret && secret->Microsoft) return BindMicrosoft(index, profile, std::move(blob), secret->Microsoft);
    return secret;
}

AccountSecret AccountList::BindMicrosoft(int index, const Profile& profile, Bytes blob,
                                         std::shared_ptr<MicrosoftSession> session) const {
    // The write-back may outlive this store object: it keeps its own copy of the connection description
    // and of the last blob it saw.
    struct WriteBack {
        ConnectionDescription description;
        int index = 0;
        Profile profile;
        std::mutex mutex;
        Bytes blob;
    };
    auto binding = std::make_shared<WriteBack>();
    binding->description = connection_;
    binding->index = index;
    binding->profile = profile;
    binding->blob = std::move(blob);
    session->SetCacheChanged([binding](const std::string& sessionText) {
        std::string text = sessionText;
        Bytes fresh = Seal(text, binding->profile);
        std::lock_guard lock(binding->mutex);
        SqliteConnection connection = ConnectionPool::Open(binding->description);
        int changed = connection.Prepare("UPDATE accounts SET protected=$new WHERE id=$id AND protected=$old")
                          .BindBlob("$new", fresh)
                          .Bind("$id", binding->index)
                          .BindBlob("$old", binding->blob)
                          .Run();
        // No row: the account was saved anew meanwhile, and the newer row wins.
        if (changed == 1) binding->blob = std::move(fresh);
    });
    return AccountSecret{nullptr, std::move(session), {}, {}};
}

}  // namespace tarnwick
