/*
 * Gives a test program a session bus and a gnome-keyring of its own, with their data in a
 * temporary directory. The KeyringPeer constructor sets the process environment to that directory,
 * starts the bus, then the keyring, and returns only when the Secret Service name has an owner on
 * the bus. KeyringEnvironment ties one such peer to googletest's global SetUp and TearDown and
 * lends it out through Peer().
 */
#include "support/KeyringPeer.h"

#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tarnwick::testing {
namespace {

// Set only between SetUp and TearDown, and left null in a child that shares its parent's keyring,
// where Peer() throws.
KeyringPeer* gPeer = nullptr;

// Opens a connection of its own on each call and closes it again. Any failure counts as "not
// owned", so the constructor can simply keep asking while the daemons come up.
bool SecretServiceOwned(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) {
        g_error_free(error);
        return false;
    }
    bool owned = false;
    // NameHasOwner only asks and never starts a service. The call gives up after 2000 ms and then
    // leaves reply null.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply != nullptr) {
        // g_variant_get stores a gboolean, which is an int, so it needs a variable of that type
        // and not the bool.
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        owned = has;
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return owned;
}

}  // namespace

KeyringPeer::KeyringPeer() {
    char pattern[] = "/tmp/tarnwick-keyring-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::create_directories(root_ / "data");
    // The XDG rules want the runtime directory to be accessible to its owner alone, hence mode
    // 0700.
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);

    // A bus without activatable services: once the keyring is stopped, nothing starts it again.
    const std::string address = "unix:path=" + (root_ / "bus").string();
    {
        std::ofstream config(root_ / "bus.conf");
        config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>"
               << address
               << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                  "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n";
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);

    bus_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + (root_ / "bus.conf").string()},
        std::map<std::string, std::string>{}, false);
    // Waits up to 200 * 10 ms = 2 s for the socket. Running out of time is not reported here; the
    // wait for the keyring below then fails instead.
    for (int i = 0; i < 200 && !std::filesystem::exists(root_ / "bus"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    keyring_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        std::map<std::string, std::string>{}, false);
    keyring_->Write("test");
    // With --unlock the daemon reads the password from its input up to the end, so the input must
    // be closed for it to go on.
    keyring_->CloseInput();
    // At least 500 * 20 ms = 10 s of tries, plus the time that the calls themselves take.
    for (int i = 0; i < 500; ++i) {
        if (SecretServiceOwned(address)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("gnome-keyring did not start on the private bus");
}

void KeyringPeer::StopKeyring() {
    if (keyring_) {
        keyring_->Kill(SIGTERM);
        keyring_->Wait();
        // The reset makes a second call do nothing, so a test may stop the keyring and the
        // destructor can still call this.
        keyring_.reset();
    }
}

KeyringPeer::~KeyringPeer() {
    // The keyring stops while its bus is still there, and the directory with the socket and data
    // goes last.
    StopKeyring();
    if (bus_) {
        bus_->Kill(SIGTERM);
        bus_->Wait();
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

bool KeyringEnvironment::Register() {
    // The static makes repeated calls register one environment only. googletest takes ownership of
    // the object, so it is not deleted here.
    static const bool registered = (::testing::AddGlobalTestEnvironment(new KeyringEnvironment), true);
    return registered;
}

void KeyringEnvironment::SetUp() {
    // A child of a test program that runs the keyring already (TestChild) uses that one: its bus and
    // data root came with the environment, and with them the master key of the profiles it opens.
    if (std::getenv(kKeyringShared) != nullptr) return;
    gPeer = new KeyringPeer();
}

void KeyringEnvironment::TearDown() {
    // In a child that shares the keyring the pointer is null and the delete does nothing, so the
    // parent's daemons keep running.
    delete gPeer;
    gPeer = nullptr;
}

KeyringPeer& KeyringEnvironment::Peer() {
    if (gPeer == nullptr) throw std::runtime_error("TARNWICK_USE_KEYRING() missing in this test program");
    return *gPeer;
}

}  // namespace tarnwick::testing
