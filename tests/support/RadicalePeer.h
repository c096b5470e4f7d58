#pragma once
// A private Radicale (CalDAV and CardDAV) on loopback for tests: plain HTTP, or TLS with a certificate of
// the test authority when one is given; passwd users with plain
// passwords, owner-only rights, and collections in a private folder that is removed afterwards. It
// starts in the constructor, stops in the destructor, and dies with the test program (it runs in the
// foreground under PR_SET_PDEATHSIG). The user's and the system's Radicale configuration are not read.
// Its request log, when asked for, lets a benchmark count what the server really received.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/Subprocess.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

class RadicalePeer {
  public:
    struct User {
        std::string Name;
        std::string Password;
    };

    // With `requests`, the server logs every request it receives there (its own log, level "info").
    explicit RadicalePeer(std::vector<User> users = {{"alice", "secret"}},
                          std::optional<TestCa::Issued> tls = std::nullopt,
                          std::optional<std::filesystem::path> requests = std::nullopt);
    RadicalePeer(const RadicalePeer&) = delete;
    ~RadicalePeer();

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" ("https://" with TLS), without a trailing slash.
    std::string BaseUrl() const;
    // The URL of a user's collection, ending in "/" (for example ".../alice/work/").
    std::string CollectionUrl(const std::string& user, const std::string& collection) const;
    const std::filesystem::path& Root() const { return root_; }
    // How many requests of the method ("REPORT") the server's log records so far; 0 without a log.
    int Received(std::string_view method) const;

  private:
    std::filesystem::path root_;
    int port_ = 0;
    bool tls_ = false;
    std::optional<std::filesystem::path> requests_;
    std::unique_ptr<Subprocess> process_;
};

}  // namespace tarnwick::testing
