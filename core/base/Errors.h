#pragma once
// The program's failures. Every failure is an exception that carries the French sentence meant for the
// user (translated by the window through the catalog), a stable kind name for the diagnostic log, the
// place it was thrown and, where one failure wraps another, the inner cause.
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

namespace tarnwick {

class Exception : public std::exception {
public:
    explicit Exception(std::string message = {},
                       std::source_location where = std::source_location::current())
        : message_(std::move(message)), where_(where) {}
    Exception(std::string message, std::exception_ptr inner,
              std::source_location where = std::source_location::current())
        : message_(std::move(message)), inner_(std::move(inner)), where_(where) {}

    const char* what() const noexcept override { return message_.c_str(); }
    // The sentence for the user (French, untranslated); may be empty for failures that have none.
    const std::string& Message() const noexcept { return message_; }
    // Stable kind name used by the diagnostic log and by the mapping of failures to sentences.
    virtual std::string_view name() const noexcept { return "Exception"; }
    const std::source_location& where() const noexcept { return where_; }
    const std::exception_ptr& inner() const noexcept { return inner_; }
    // A wrapped library failure keeps the library's status: code() is its number (the SQLite extended
    // result code, the SMTP reply code; 0 for the program's own failures) and detail() its fields for the
    // diagnostic log, each with a leading space (" sqlite=2067", " imap=No", " socket=ConnectionRefused").
    virtual int code() const noexcept { return 0; }
    virtual std::string detail() const { return {}; }

private:
    std::string message_;
    std::exception_ptr inner_;
    std::source_location where_;
};

// Declares a failure kind: a class deriving from Base with its own name().
#define TARNWICK_EXCEPTION(Name, Base)                                      \
    class Name : public Base {                                              \
    public:                                                                 \
        using Base::Base;                                                   \
        /* Without this the implicit default constructor would record   */  \
        /* its own place, not the throw site, for a throw without text. */  \
        Name(std::source_location where = std::source_location::current())  \
            : Base(std::string(), where) {}                                 \
        std::string_view name() const noexcept override { return #Name; }   \
    }

// General kinds, named after what went wrong.
TARNWICK_EXCEPTION(ArgumentException, Exception);
TARNWICK_EXCEPTION(ArgumentOutOfRangeException, ArgumentException);
TARNWICK_EXCEPTION(InvalidOperationException, Exception);
// An object used after it was released or closed.
TARNWICK_EXCEPTION(ObjectDisposedException, InvalidOperationException);
TARNWICK_EXCEPTION(PlatformNotSupportedException, Exception);
TARNWICK_EXCEPTION(OverflowException, Exception);
TARNWICK_EXCEPTION(FormatException, Exception);
TARNWICK_EXCEPTION(NotSupportedException, Exception);
TARNWICK_EXCEPTION(TimeoutException, Exception);
TARNWICK_EXCEPTION(OperationCanceledException, Exception);
TARNWICK_EXCEPTION(UnauthorizedAccessException, Exception);
TARNWICK_EXCEPTION(CryptographicException, Exception);
TARNWICK_EXCEPTION(IOException, Exception);
TARNWICK_EXCEPTION(FileNotFoundException, IOException);
TARNWICK_EXCEPTION(DirectoryNotFoundException, IOException);
TARNWICK_EXCEPTION(InvalidDataException, Exception);
// A lookup by key or name that found nothing (a catalog row, a member of a provider's reply).
TARNWICK_EXCEPTION(KeyNotFoundException, Exception);

// An HTTP exchange that failed: by the server's answer (StatusCode(), 0 when none came) or on the way
// (Network(): "NameResolutionError", "ConnectionError", "SecureConnectionError", "ResponseEnded",
// "HttpProtocolError", "ProxyTunnelError", or "Unknown"). The diagnostic log's fields are
// " http=" + the status name (empty without an answer) + " network=" + that kind.
class HttpRequestException : public Exception {
public:
    using Exception::Exception;
    HttpRequestException(std::source_location where = std::source_location::current())
        : Exception(std::string(), where) {}
    HttpRequestException(std::string message, int status, std::string_view network, std::exception_ptr inner,
                         std::source_location where = std::source_location::current())
        : Exception(std::move(message), std::move(inner), where), status_(status), network_(network) {}
    std::string_view name() const noexcept override { return "HttpRequestException"; }
    int StatusCode() const noexcept { return status_; }
    std::string_view Network() const noexcept { return network_; }
    std::string detail() const override;

private:
    int status_ = 0;
    std::string_view network_ = "Unknown";  // one of the fixed names above
};

// The name of an HTTP status ("NotFound" for 404); the number for a status without one.
std::string HttpStatusName(int status);

// Throws OperationCanceledException when the token asks to stop.
template <class Token>
void ThrowIfCancelled(const Token& token,
                      std::source_location where = std::source_location::current()) {
    if (token.stop_requested()) throw OperationCanceledException("", where);
}

}  // namespace tarnwick
