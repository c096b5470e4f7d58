#pragma once
// Failures of the sync service client. Non-success statuses keep their status code so that callers
// which handle HTTP errors by status see them as such.
#include <cstdint>

#include "base/Errors.h"

namespace tarnwick {

// A non-success HTTP status (the user-facing sentence, if any, is chosen by the caller).
class CloudHttpException : public HttpRequestException {
public:
    explicit CloudHttpException(int status, std::string message = {},
                                std::source_location where = std::source_location::current())
        : HttpRequestException(std::move(message), status, "Unknown", nullptr, where) {}
    std::string_view name() const noexcept override { return "CloudHttpException"; }
};

// HTTP 429: the service asks the client to wait RetryAfterSeconds before the same kind of request.
class CloudThrottleException : public CloudHttpException {
public:
    CloudThrottleException(std::int32_t retryAfterSeconds, bool verificationMail,
                           std::source_location where = std::source_location::current())
        : CloudHttpException(429, "Limite Cloud atteinte.", where),
          retryAfter_(retryAfterSeconds), verificationMail_(verificationMail) {}
    std::string_view name() const noexcept override { return "CloudThrottleException"; }
    std::int32_t RetryAfterSeconds() const noexcept { return retryAfter_; }
    // True when the throttled request asked for a verification mail: the wait applies to that address.
    bool VerificationMail() const noexcept { return verificationMail_; }

private:
    std::int32_t retryAfter_;
    bool verificationMail_;
};

// HTTP 403 on device registration: the service takes no new registrations.
class CloudRegistrationClosedException : public CloudHttpException {
public:
    explicit CloudRegistrationClosedException(std::source_location where = std::source_location::current())
        : CloudHttpException(403, "Inscriptions fermées.", where) {}
    std::string_view name() const noexcept override { return "CloudRegistrationClosedException"; }
};

// An answer read whole that is larger than the client's limit.
TARNWICK_EXCEPTION(CloudAnswerTooLargeException, HttpRequestException);

}  // namespace tarnwick
