#pragma once
// A fake HTTPS server on loopback for tests (Debian's python3): TLS with a certificate of the test
// authority, answers set by the test for "METHOD target" (the exact target with its query first, then
// the path alone), and every request recorded. A handler script may take requests first: it defines
// `handle(method, target, headers, body, root)` returning (status, content type, body[, headers]) or None,
// for a peer whose answers depend on the request (an OAuth server); one that sets NO_DELAY = True gets
// its answers without the 40 ms wait for the client's delayed ACK. Unset targets get 404. It starts in the
// constructor on a port the kernel chooses, stops in the destructor, and dies with the test program.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/Subprocess.h"
#include "support/TestCa.h"

namespace tarnwick::testing {

class HttpsFake {
  public:
    struct Request {
        std::string Method;
        std::string Target;                          // path and query as sent
        std::map<std::string, std::string> Headers;  // names in lower case
        std::string Body;
    };

    explicit HttpsFake(const TestCa::Issued& certificate, std::string handlerScript = {});
    HttpsFake(const HttpsFake&) = delete;
    ~HttpsFake();

    int Port() const { return port_; }
    const std::filesystem::path& Root() const { return root_; }

    // The answer to "METHOD target" from now on (replacing an earlier one), with these extra headers.
    void Answer(const std::string& method, const std::string& target, int status, const std::string& body,
                const std::string& contentType = "application/json",
                const std::map<std::string, std::string>& headers = {});
    std::vector<Request> Requests() const;
    void ClearRequests() const;

  private:
    std::filesystem::path root_;
    int port_ = 0;
    std::unique_ptr<Subprocess> process_;
};

}  // namespace tarnwick::testing
