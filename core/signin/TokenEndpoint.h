#pragma once
// The token endpoint of an OAuth 2.0 provider (RFC 6749, section 3.2): a form post whose answer is a
// JSON object, the tokens on success and an "error" code on refusal (section 5.2). The answer's tokens
// are never logged; a refusal keeps only the provider's error code, which is no secret.
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

#include "base/Errors.h"
#include "signin/ProviderHttp.h"

namespace tarnwick {

// The token endpoint refused the grant or the client: Error() is the OAuth error code ("invalid_grant",
// "invalid_client", ...). The diagnostic log's field is " oauth=" + the code.
class TokenRefusedException : public Exception {
  public:
    using Exception::Exception;
    TokenRefusedException(std::source_location where = std::source_location::current())
        : Exception(std::string(), where) {}
    TokenRefusedException(std::string error, int status,
                          std::source_location where = std::source_location::current())
        : Exception(std::string(), where), error_(std::move(error)), status_(status) {}
    std::string_view name() const noexcept override { return "TokenRefusedException"; }
    const std::string& Error() const noexcept { return error_; }
    int StatusCode() const noexcept { return status_; }
    int code() const noexcept override { return status_; }
    std::string detail() const override;

  private:
    std::string error_;
    int status_ = 0;
};

class TokenEndpoint {
  public:
    // Posts the fields and returns the answer's JSON object. A 2xx answer that is not a JSON object
    // throws InvalidDataException; any other answer with a string "error" throws TokenRefusedException,
    // one without throws HttpRequestException with its status; failures on the way pass through.
    static nlohmann::json Exchange(const std::string& url, const ProviderHttp::Fields& fields,
                                   std::stop_token stop);
};

}  // namespace tarnwick
