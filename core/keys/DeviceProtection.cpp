#include "keys/DeviceProtection.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <mutex>

#include "base/Crypto.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "base/ReleaseChannel.h"
#include "keys/Purposes.h"

namespace tarnwick {
namespace {

constexpr std::size_t kNonce = 12, kTag = 16, kOverhead = kNonce + kTag;

const SecretSchema* Schema() {
    static const SecretSchema schema = {
        "app.tarnwick.MasterKey",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

[[noreturn]] void ThrowStatus(int status) {
    if (status == MacKeychain::kNotAvailable || status == MacKeychain::kLocked)
        throw KeyStoreUnavailableException("Keychain (" + std::to_string(status) + ")");
    throw CryptographicException("Keychain (" + std::to_string(status) + ")");
}

int StatusOf(GError* error) {
    int status = g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ? MacKeychain::kLocked
                                                                               : MacKeychain::kNotAvailable;
    g_error_free(error);
    return status;
}

std::string KeyService() {
    const auto& probe = MacKeychain::ProbeService();
    return probe ? *probe : std::string(purposes::kKeychainService);
}

// Reads the item; status 0 with the bytes, kNotFound, or the store's failure.
int Find(const std::string& service, SecretBytes& key) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(Schema(), nullptr, &error, "service", service.c_str(),
                                                            "account", purposes::kKeychainAccount.data(), nullptr);
    if (error != nullptr) return StatusOf(error);
    if (value == nullptr) return MacKeychain::kNotFound;
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    bool ok = data != nullptr && length == 32;
    if (ok) key = SecretBytes(reinterpret_cast<const std::uint8_t*>(data), length);
    secret_value_unref(value);
    if (!ok) throw CryptographicException();
    return 0;
}

int Add(const std::string& service, const SecretBytes& key) {
    GError* error = nullptr;
    SecretValue* value =
        secret_value_new(reinterpret_cast<const gchar*>(key.data()), static_cast<gssize>(key.size()),
                         "application/octet-stream");
    gboolean stored = secret_password_store_binary_sync(Schema(), SECRET_COLLECTION_DEFAULT, "Tarnwick", value,
                                                        nullptr, &error, "service", service.c_str(), "account",
                                                        purposes::kKeychainAccount.data(), nullptr);
    secret_value_unref(value);
    if (error != nullptr) return StatusOf(error);
    return stored ? 0 : MacKeychain::kNotAvailable;
}

int Delete(const std::string& service) {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(Schema(), nullptr, &error, "service", service.c_str(), "account",
                                                  purposes::kKeychainAccount.data(), nullptr);
    if (error != nullptr) return StatusOf(error);
    return removed ? 0 : MacKeychain::kNotFound;
}

thread_local std::optional<std::string> tProbeService;

}  // namespace

const std::optional<std::string>& MacKeychain::ProbeService() { return tProbeService; }

SecretBytes MacKeychain::Get(bool create) {
    const std::string service = KeyService();
    SecretBytes key;
    int status = Find(service, key);
    if (status == 0) return key;
    if (status == kNotFound && create && !tProbeService) {
        // The Secret Service replaces an item stored twice instead of refusing the duplicate, so two
        // processes creating the key at once would each keep their own key: create it under a lock,
        // and only when nobody created it meanwhile.
        FileLock lock(ReleaseChannel::Root() / ".master-key.lock");
        int again = Find(service, key);
        if (again == 0) return key;
        if (again != kNotFound) ThrowStatus(again);
        SecretBytes fresh(32);
        RandomFill(fresh.data(), fresh.size());
        int added = Add(service, fresh);
        if (added == 0 || added == kDuplicate) return Get(false);
        ThrowStatus(added);
    }
    ThrowStatus(status);
}

bool MacKeychain::Check(const std::function<bool()>& body) {
    if (tProbeService) throw InvalidOperationException();
    const std::string probe = std::string(purposes::kKeychainService) + ".probe." + NewGuidHex();
    {
        SecretBytes random(32);
        RandomFill(random.data(), random.size());
        int status = Add(probe, random);
        if (status != 0) ThrowStatus(status);
    }
    tProbeService = probe;
    auto finish = [&] {
        tProbeService.reset();
        return Delete(probe);
    };
    bool result;
    try {
        result = body();
    } catch (...) {
        finish();
        throw;
    }
    int status = finish();
    if (status != 0) ThrowStatus(status);
    return result;
}

Bytes KeychainProtector::Protect(std::span<const std::uint8_t> data, std::span<const std::uint8_t> purpose) const {
    if (data.size() > 2147483619u) throw OverflowException();
    SecretBytes key = provider_(true);
    Bytes blob(data.size() + kOverhead);
    RandomFill(blob.data(), kNonce);
    AesGcmEncrypt(key.span(), std::span(blob.data(), kNonce), data, purpose, blob.data() + kOverhead,
                  blob.data() + kNonce);
    return blob;
}

Bytes KeychainProtector::Unprotect(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> purpose) const {
    if (blob.size() < kOverhead) throw CryptographicException();
    SecretBytes key = provider_(false);
    Bytes plain(blob.size() - kOverhead);
    AesGcmDecrypt(key.span(), blob.subspan(0, kNonce), blob.subspan(kOverhead), blob.subspan(kNonce, kTag), purpose,
                  plain.data());
    return plain;
}

bool DeviceProtection::Available() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_error_free(error);
        return false;
    }
    auto ask = [&](const char* method, GVariant* args) -> GVariant* {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                           2000, nullptr, nullptr);
    };
    bool available = false;
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"))) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        available = has;
    }
    if (!available) {
        if (GVariant* names = ask("ListActivatableNames", nullptr)) {
            GVariantIter* iter = nullptr;
            const gchar* name = nullptr;
            g_variant_get(names, "(as)", &iter);
            while (g_variant_iter_loop(iter, "&s", &name))
                if (g_strcmp0(name, "org.freedesktop.secrets") == 0) available = true;
            g_variant_iter_free(iter);
            g_variant_unref(names);
        }
    }
    g_object_unref(bus);
    return available;
}

const KeychainProtector& DeviceProtection::Native() {
    static const KeychainProtector protector(&MacKeychain::Get);
    if (!Available()) throw PlatformNotSupportedException("Coffre système indisponible.");
    return protector;
}

Bytes DeviceProtection::Protect(std::span<const std::uint8_t> data, std::span<const std::uint8_t> purpose) {
    return Native().Protect(data, purpose);
}

Bytes DeviceProtection::Unprotect(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> purpose) {
    return Native().Unprotect(blob, purpose);
}

}  // namespace tarnwick
