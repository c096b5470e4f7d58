#pragma once
// A private D-Bus session with gnome-keyring's Secret Service, for tests of everything that protects
// secrets. Starting it points this process at the private bus and at a private data root
// (XDG_DATA_HOME, XDG_RUNTIME_DIR), so no test ever touches the user's real key store or profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/Subprocess.h"

namespace tarnwick::testing {

class KeyringPeer {
public:
    // Starts the bus and the keyring and waits until the Secret Service answers.
    KeyringPeer();
    ~KeyringPeer();
    // Stops the keyring (the bus stays): the Secret Service is then unavailable.
    void StopKeyring();
    const std::filesystem::path& root() const { return root_; }
    // The private data root ($XDG_DATA_HOME) of this process.
    std::filesystem::path DataHome() const { return root_ / "data"; }

private:
    std::filesystem::path root_;
    std::unique_ptr<Subprocess> bus_, keyring_;
};

// Set in the environment of a child process that shares its parent's keyring peer.
inline constexpr const char* kKeyringShared = "TARNWICK_TEST_KEYRING_SHARED";

// A GoogleTest environment that starts one KeyringPeer for the whole test program. Use it as
//   TARNWICK_USE_KEYRING();
// once in a test source file; tests reach the peer through KeyringEnvironment::Peer().
class KeyringEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    static KeyringPeer& Peer();

    // Registers the environment once per program, however many files ask for it.
    static bool Register();
};

#define TARNWICK_USE_KEYRING() \
    static const bool tarnwick_keyring_environment [[maybe_unused]] = ::tarnwick::testing::KeyringEnvironment::Register()

}  // namespace tarnwick::testing
