#pragma once
// The installation self-test: a throwaway profile goes through creation as a plain database, migration
// to SQLCipher under a probe master key, and read-back, without touching the user's real key or data.
// It lives with the store, whose catalog it exercises, above the key storage it runs under.

namespace tarnwick {

class InstallationCheck {
public:
    // CheckCatalog under a throwaway probe key (MacKeychain::Check); InvalidOperationException when a
    // probe already runs on this thread.
    static bool CheckInstallation();
    // Creates a plain profile in a temporary folder, migrates it and reads it back.
    static bool CheckCatalog();
};

}  // namespace tarnwick
