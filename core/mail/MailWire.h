#pragma once
// One connection to a mail server, as a libetpan stream. The bytes go through our own `mailstream_low`
// driver rather than libetpan's GnuTLS one, because libetpan never checks the server's certificate or
// name: here TLS is OpenSSL with the full chain verified against the system trust store, the host name
// (or IP address) checked and SNI sent. The same driver carries the clear phase before STARTTLS, so every
// wait, in clear or in TLS, honours the session's timeout and ends at once on a stop request.
//
// Ownership: the stream handed out by Stream() belongs to the protocol session once it is connected
// (mailimap_connect and its siblings); the wire must outlive that session, since the stream's driver
// reads the wire's timeout and cancellation.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

struct _mailstream;

namespace tarnwick {

// Which authorities a connection trusts: the system trust store, plus for tests one extra authority.
class TlsTrust {
public:
    // Trusts the authorities in this PEM file besides the system's, for every later connection of this
    // process. Only tests call it, for their throwaway authority; an empty path ends that trust.
    static void TrustForTests(const std::filesystem::path& pemFile);
    // Sends every later connection to host:port to this loopback port instead, while the certificate
    // must still name the host. Only tests call it, for servers that have to answer under a provider's
    // own name (Gmail's); a port of 0 ends the route.
    static void RouteForTests(const std::string& host, int port, int loopbackPort);
};

class MailWire {
public:
    // Tls is a failed handshake only: once the session is up, a TLS error is the connection breaking.
    // TooLarge: the server announced a literal beyond the limit (LimitLiterals).
    enum class Fault { None, Cancelled, TimedOut, Socket, Tls, TooLarge };

    // Connects to host:port (each address of the name in turn) within the timeout; with implicitTls the
    // verified TLS handshake follows at once. Throws SocketException, TimeoutException,
    // OperationCanceledException or TlsHandshakeException.
    MailWire(std::string host, int port, bool implicitTls, std::chrono::milliseconds timeout,
             std::stop_token stop);
    MailWire(const MailWire&) = delete;
    MailWire& operator=(const MailWire&) = delete;
    ~MailWire();

    _mailstream* Stream() const { return stream_; }
    // The caller's protocol session took the stream over (it closes and frees it from now on).
    void Release() { owned_ = false; }
    bool Secure() const { return secure_; }
    const std::string& Host() const { return host_; }
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    std::chrono::milliseconds Timeout() const { return timeout_; }

    // After the server accepted STARTTLS: refuses bytes the server sent ahead of the handshake (they
    // would be read as if protected) with TlsRequiredException, runs the verified handshake and swaps
    // the stream's driver.
    void StartTls(std::stop_token stop);
    // Bytes of the server wait in clear, read into the stream's buffer or still on the socket: after a
    // STARTTLS answer, nothing may follow it before the handshake.
    bool DataAhead() const;
    // Whether bytes wait to be read (in the stream's buffer, in the TLS session or on the socket),
    // waiting up to `wait` for them; a quiet wait is no fault. For exchanges that wait on the server
    // without a command of their own (IMAP IDLE), so that the client can still end them in step.
    bool AwaitData(std::chrono::milliseconds wait) const;

    // Fails every later read once the server announces a literal ("{n}" at a line's end, RFC 3501
    // 4.3) of more than `bytes` octets, before any of it is read: nothing is held for it. 0: no limit.
    // For IMAP, whose library would otherwise take in any literal whole.
    void LimitLiterals(std::size_t bytes) { literalLimit_ = bytes; }

    // What ended the first failed read or write, for the caller to turn a library error into a failure.
    // A fault ends the connection: every later read or write fails at once, so that one silent or
    // broken server costs one timeout, not one per step that follows (a goodbye, a library's QUIT).
    Fault LastFault() const { return fault_.load(); }
    const std::string& FaultDetail() const { return faultDetail_; }
    // Throws the failure matching LastFault() (nothing when there is none).
    void ThrowFault() const;

    // For the length of one library call: a stop request cancels the stream (mailstream_cancel).
    class CallScope {
    public:
        CallScope(MailWire& wire, std::stop_token stop);
        ~CallScope();

    private:
        MailWire& wire_;
        std::stop_callback<std::function<void()>> callback_;
    };

    // Used by the stream driver.
    struct Io;

private:
    void Handshake(std::stop_token stop);
    // Records the first fault of the connection; returns false for the driver to report failure.
    bool Fail(Fault fault, std::string detail, int error = 0);
    void Cancel();

    std::string host_;
    std::chrono::milliseconds timeout_;
    int fd_ = -1;
    int cancelFd_ = -1;
    bool secure_ = false;
    bool owned_ = true;
    _mailstream* stream_ = nullptr;
    std::mutex lowMutex_;  // the stream's driver is swapped by StartTls while a stop may cancel it
    std::atomic<Fault> fault_{Fault::None};
    std::string faultDetail_;
    int faultErrno_ = 0;
    // The literal scan of LimitLiterals over the bytes read: the end of the current line, and the
    // bytes of a literal still to come, which are passed over.
    std::size_t literalLimit_ = 0;
    std::uint64_t literalLeft_ = 0;
    std::string lineTail_;
    bool Scan(const char* data, std::size_t size);

    friend struct Io;
};

// For exchanges spoken beside the library on its stream: writes one line and its CRLF and sends them
// (false when the connection failed); a line read from the stream without its line end.
bool WriteLine(_mailstream* stream, std::string_view line);
std::string_view WithoutLineEnd(std::string_view line);

}  // namespace tarnwick
