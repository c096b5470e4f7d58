#pragma once
// The redirect receiver of a native application's authorization (RFC 8252, loopback interface
// redirection): a listener on 127.0.0.1 at a port the kernel chooses, which takes the one browser
// request that brings the authorization response to its path, answers it with a short page, and hands
// the response's parameters back.
//
// Contract: only the IPv4 loopback address listens, so nothing outside this machine reaches it. Requests
// to other paths (a browser's icon request, a probe) get 404 and are otherwise ignored; a connection
// that sends no complete request head within a few seconds, or a head over 16 KiB, is dropped. Several
// connections are served at once, because browsers open speculative ones that never send anything. The
// parameters are never logged: the code is a credential until it has been exchanged.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tarnwick {

struct AuthorizationResponse {
    // False when the response's state differs from the one expected; Code is then empty.
    bool StateMatches = false;
    std::string Code;
    std::string Error;             // the "error" parameter, empty when none came
    std::string ErrorDescription;  // "error_description"
    // Whether the response grants the authorization: state as expected, a code and no error.
    bool Granted() const { return StateMatches && !Code.empty() && Error.empty(); }
};

class LoopbackReceiver {
  public:
    // path: the redirect URI's path, starting and, as the providers register it, often ending with "/"
    // ("/authorize/"). Throws IOException when no port can be had.
    explicit LoopbackReceiver(std::string path);
    LoopbackReceiver(const LoopbackReceiver&) = delete;
    LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;
    ~LoopbackReceiver();

    int Port() const { return port_; }
    // "http://127.0.0.1:" + the port + the path.
    std::string RedirectUri() const;

    // Waits for the request to the path, answers it 200 with `page` (UTF-8 HTML) and returns its
    // parameters, the state compared with `expectedState` in constant time. Throws
    // OperationCanceledException when the stop is asked, TimeoutException when `timeout` (if any)
    // passes first. Call it once.
    AuthorizationResponse Wait(std::string_view expectedState, std::string_view page, std::stop_token stop,
                               std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  private:
    std::string path_;
    int listener_ = -1;
    int port_ = 0;
};

// The query parameters of a request target ("/path?a=1&b=%20"): percent escapes and "+" decoded.
// Returns the value of `name`, or nullopt when it is absent; a repeated name keeps its first value.
std::optional<std::string> QueryParameter(std::string_view target, std::string_view name);

}  // namespace tarnwick
