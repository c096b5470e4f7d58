#pragma once
// A local HTTPS image server for the remote-image tests: the HTTPS fake with a certificate of a test
// authority for a few public-looking names, serving small images with caching headers, redirects, a
// compressed body that grows past the answer limit and images large enough to spend a batch's budget.
// Connector() resolves those names by a table (some to private addresses, which the client must
// refuse) and connects every checked address to the fake on loopback, so the client's own rules decide
// everything up to the socket.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mail/MailImages.h"
#include "support/HttpsFake.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

class ImageServer {
public:
    // Served names and what the table resolves them to.
    static constexpr const char* kHost = "images.example.com";     // 93.184.216.34
    static constexpr const char* kOther = "cdn.example.net";       // 2606:2800:220:1::248, 93.184.216.35
    static constexpr const char* kInside = "inside.example.com";   // 10.0.0.7
    static constexpr const char* kIcons = "icons.example.org";     // 93.184.216.36
    static constexpr const char* kWwwIcons = "www.icons.example.org";

    ImageServer();

    // The connection step of the tests; addresses records every address a socket was opened for.
    ImageConnector Connector();
    MailImages::Client Client(std::size_t limit = MailImages::kReaderResponseBytes);
    // Targets requested so far (path and query), in order.
    std::vector<std::string> Targets() const;
    void Clear() const { fake_.ClearRequests(); }
    int Port() const { return fake_.Port(); }
    const std::filesystem::path& Authority() const { return ca_.AuthorityPem(); }
    std::vector<std::string> Opened() const;

    // The bytes of the small PNG the server answers with.
    static std::string Png();

private:
    TestCa ca_;
    HttpsFake fake_;
    std::shared_ptr<std::vector<std::string>> opened_;
    std::shared_ptr<std::mutex> lock_;
};

}  // namespace tarnwick::testing
