/*
 * Carries one mail connection: it connects a non-blocking socket, runs TLS at once or later
 * through StartTls, and hands libetpan a mailstream whose low-level driver is Io. Reads and writes
 * wait in poll on both the socket and an eventfd, so a stop from another thread wakes a blocked
 * call. The first failure stays in fault_, makes later reads and writes fail at once, and becomes
 * an exception in ThrowFault. Incoming bytes also pass through Scan, which refuses announced
 * literals above a limit. The trust context and test routes are shared by all connections under
 * one mutex.
 */
#include "mail/MailWire.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libetpan/libetpan.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <stdexcept>

#include "base/TlsPolicy.h"
#include "mail/MailErrors.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// Large enough for a full TLS record at once: summaries of a big folder arrive in megabytes.
constexpr std::size_t kStreamBuffer = 65536;

// Guards the three variables below. Context() takes it itself and it is not recursive, so it must
// not be held when a handshake starts.
std::mutex gTrustMutex;
std::filesystem::path gTestAuthority;
std::map<std::pair<std::string, int>, int> gTestRoutes;
SSL_CTX* gContext = nullptr;  // shared by all connections: loading the trust store once is what costs

std::string OpenSslErrors() {
    std::string text;
    // Empties the calling thread's OpenSSL error queue, oldest error first; the text is empty when
    // nothing was queued.
    while (unsigned long e = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text;
}

SSL_CTX* Context() {
    std::lock_guard lock(gTrustMutex);
    if (gContext != nullptr) return gContext;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) throw TlsHandshakeException(mailtext::TlsRefused);
    tls::ApplyClientPolicy(context);
    // Partial writes let SSL_write_ex succeed with fewer bytes than asked, which Write reports
    // through its count. The second mode lets a retried write come from another buffer address,
    // which OpenSSL would otherwise reject.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The test authority is added to the system's store and does not replace it. On failure
    // gContext stays null, so the next connection tries the loading again.
    if (SSL_CTX_set_default_verify_paths(context) != 1 ||
        (!gTestAuthority.empty() && SSL_CTX_load_verify_file(context, gTestAuthority.c_str()) != 1)) {
        auto detail = OpenSslErrors();
        SSL_CTX_free(context);
        throw TlsHandshakeException(mailtext::TlsRefused, "", std::make_exception_ptr(std::runtime_error(detail)));
    }
    gContext = context;
    return gContext;
}

// The diagnostic log names socket errors as the platform's socket error kinds.
std::string SocketDetail(int error) {
    const char* name = "SocketError";
    switch (error) {
        case ECONNREFUSED: name = "ConnectionRefused"; break;
        case ECONNRESET: name = "ConnectionReset"; break;
        case ECONNABORTED: name = "ConnectionAborted"; break;
        case EHOSTUNREACH: name = "HostUnreachable"; break;
        case ENETUNREACH: name = "NetworkUnreachable"; break;
        case ENETDOWN: name = "NetworkDown"; break;
        case ETIMEDOUT: name = "TimedOut"; break;
        case EPIPE: name = "Shutdown"; break;
        case EADDRNOTAVAIL: name = "AddressNotAvailable"; break;
        case 0: name = "Disconnecting"; break;  // the peer closed the connection
        default: break;
    }
    return std::string(" socket=") + name;
}

std::string Unbracketed(std::string_view host) {
    // "[::1]" becomes "::1", the form that name resolution and the address check take. A bare "[]"
    // is left as it is.
    if (host.size() > 2 && host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    return std::string(host);
}

}  // namespace

void TlsTrust::RouteForTests(const std::string& host, int port, int loopbackPort) {
    std::lock_guard lock(gTrustMutex);
    // Port 0 removes the route. The lookup uses the host without brackets, so an IPv6 route has to
    // be registered in that form.
    if (loopbackPort == 0) gTestRoutes.erase({host, port});
    else gTestRoutes[{host, port}] = loopbackPort;
}

void TlsTrust::TrustForTests(const std::filesystem::path& pemFile) {
    std::lock_guard lock(gTrustMutex);
    gTestAuthority = pemFile;
    if (gContext != nullptr) SSL_CTX_free(gContext);  // live connections keep their own reference
    // Null makes the next handshake build a new context with the authority just set.
    gContext = nullptr;
}

// The state one stream driver works on: the wire's socket and, once TLS is up, the TLS session.
struct MailWire::Io {
    // Not owned. Close and the transfers go through it, so the wire must outlive a stream that is
    // still to be closed.
    MailWire* wire;
    // Null while the connection is in clear. Otherwise owned by this driver: Close frees it and
    // resets it, and Free frees it when Close has not run.
    SSL* ssl;

    // Waits until the socket is ready for `events`, the stop is asked, or the timeout runs out.
    static bool Wait(MailWire& wire, short events, Clock::time_point deadline) {
        for (;;) {
            pollfd fds[2] = {{wire.fd_, events, 0}, {wire.cancelFd_, POLLIN, 0}};
            // Recomputed from a fixed deadline on each round, so signals that interrupt poll do
            // not lengthen the wait.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return wire.Fail(Fault::TimedOut, "");
            int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1 << 30)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return wire.Fail(Fault::Socket, std::strerror(errno), errno);
            // Looked at before the socket, so a stop wins over data that arrives together with it.
            // The eventfd is not read back here: it stays readable and ends later waits too.
            if (fds[1].revents != 0) return wire.Fail(Fault::Cancelled, "");
            if (ready == 0) return wire.Fail(Fault::TimedOut, "");
            // Also reached when poll reports an error or a hang-up on the socket; the caller's
            // next socket or TLS call then gets the actual error.
            return true;
        }
    }

    // Drives one TLS call to its end: waits whenever OpenSSL wants the socket. Returns false on failure.
    template <class Step>
    static bool DriveTls(MailWire& wire, SSL* ssl, Step step, int& result) {
        // One deadline for the whole TLS call, however many times it has to wait. A handshake of
        // several round trips therefore gets a single timeout in total.
        const auto deadline = Clock::now() + wire.timeout_;
        for (;;) {
            // SSL_get_error looks at the thread's error queue, so an old entry left there would
            // make a plain "want read" look like a failure.
            ERR_clear_error();
            result = step();
            if (result > 0) return true;
            // OpenSSL names the direction to wait for, and it can differ from the call: a read may
            // need the socket writable first.
            switch (SSL_get_error(ssl, result)) {
                case SSL_ERROR_WANT_READ:
                    if (!Wait(wire, POLLIN, deadline)) return false;
                    break;
                case SSL_ERROR_WANT_WRITE:
                    if (!Wait(wire, POLLOUT, deadline)) return false;
                    break;
                case SSL_ERROR_ZERO_RETURN:
                    // The peer ended the session: an end of stream, and a broken connection for any
                    // command still waiting for its answer.
                    wire.Fail(Fault::Socket, "connection closed", 0);
                    // True with a result of 0 means end of stream: Read returns 0, while Write and
                    // Handshake treat it as a failure.
                    result = 0;
                    return true;
                case SSL_ERROR_SYSCALL:
                    return wire.Fail(Fault::Socket, errno != 0 ? std::strerror(errno) : "connection closed", errno);
                default:
                    // Once the session is up, a TLS error is the connection ending (OpenSSL 3 reports a
                    // peer that hangs up without close_notify so): the certificate and the TLS mode were
                    // fine, and the user is not to be sent to check them.
                    if (wire.secure_) return wire.Fail(Fault::Socket, "TLS: " + OpenSslErrors(), 0);
                    return wire.Fail(Fault::Tls, OpenSslErrors());
            }
        }
    }

    static Io* Of(mailstream_low* low) { return static_cast<Io*>(low->data); }

    static ssize_t Read(mailstream_low* low, void* buffer, size_t count) {
        Io* io = Of(low);
        MailWire& wire = *io->wire;
        // The first fault is final. After the peer closes, one read returns 0 for the end of
        // stream and the following ones return -1.
        if (wire.fault_ != Fault::None) return -1;
        if (io->ssl != nullptr) {
            size_t done = 0;
            int result = 0;
            if (!DriveTls(wire, io->ssl, [&] { return SSL_read_ex(io->ssl, buffer, count, &done); }, result))
                return -1;
            // Scanned after decryption and before libetpan sees the bytes, so an oversized literal
            // fails the read instead of being collected in memory.
            if (result != 0 && !wire.Scan(static_cast<const char*>(buffer), done)) return -1;
            return result == 0 ? 0 : static_cast<ssize_t>(done);
        }
        const auto deadline = Clock::now() + wire.timeout_;
        for (;;) {
            ssize_t n = ::recv(wire.fd_, buffer, count, 0);
            if (n == 0) wire.Fail(Fault::Socket, "connection closed", 0);
            if (n > 0 && !wire.Scan(static_cast<const char*>(buffer), static_cast<std::size_t>(n))) return -1;
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            // Fail returns false, which would convert to 0 and read as an end of stream; the comma
            // makes the result -1.
            if (errno != EAGAIN && errno != EWOULDBLOCK) return wire.Fail(Fault::Socket, std::strerror(errno), errno), -1;
            if (!Wait(wire, POLLIN, deadline)) return -1;
        }
    }

    static ssize_t Write(mailstream_low* low, const void* buffer, size_t count) {
        Io* io = Of(low);
        MailWire& wire = *io->wire;
        if (wire.fault_ != Fault::None) return -1;
        if (io->ssl != nullptr) {
            size_t done = 0;
            int result = 0;
            if (!DriveTls(wire, io->ssl, [&] { return SSL_write_ex(io->ssl, buffer, count, &done); }, result) ||
                result == 0)
                return -1;
            return static_cast<ssize_t>(done);
        }
        const auto deadline = Clock::now() + wire.timeout_;
        for (;;) {
            // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise
            // SIGPIPE, which ends the process by default. Here it becomes an EPIPE error. The
            // count sent may be smaller than asked.
            ssize_t n = ::send(wire.fd_, buffer, count, MSG_NOSIGNAL);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return wire.Fail(Fault::Socket, std::strerror(errno), errno), -1;
            if (!Wait(wire, POLLOUT, deadline)) return -1;
        }
    }

    static int Close(mailstream_low* low) {
        Io* io = Of(low);
        if (io->ssl != nullptr) {
            SSL_shutdown(io->ssl);  // one try, no wait: the socket goes anyway
            SSL_free(io->ssl);
            io->ssl = nullptr;
        }
        if (io->wire->fd_ >= 0) ::close(io->wire->fd_);
        // Marks the socket as closed, so that the wire's destructor does not close the same number
        // again after it may have been given to another file.
        io->wire->fd_ = -1;
        return 0;
    }

    static int Fd(mailstream_low* low) { return Of(low)->wire->fd_; }

    // Frees the driver only; the socket stays open for the driver that replaces this one (STARTTLS).
    static void Free(mailstream_low* low) {
        Io* io = Of(low);
        if (io->ssl != nullptr) SSL_free(io->ssl);
        delete io;
        // libetpan allocates this structure with malloc, hence free here and delete for the Io.
        std::free(low);
    }

    static void Cancel(mailstream_low* low) {
        const std::uint64_t one = 1;
        // Adds to the eventfd's counter, which wakes a Wait running in another thread; no stream
        // state is touched.
        [[maybe_unused]] auto written = ::write(Of(low)->wire->cancelFd_, &one, sizeof one);
    }

    static struct mailstream_cancel* GetCancel(mailstream_low*) { return nullptr; }
    static carray* Certificates(mailstream_low*) { return nullptr; }
    static int NoIdle(mailstream_low*) { return -1; }

    static mailstream_low_driver driver;

    static mailstream_low* New(MailWire& wire, SSL* ssl) {
        auto* io = new Io{&wire, ssl};
        mailstream_low* low = mailstream_low_new(io, &driver);
        if (low == nullptr) {
            delete io;
            throw std::bad_alloc();
        }
        return low;
    }
};

// Filled by position: the entries must stay in the field order of libetpan's driver structure. The
// last three slots are its IDLE hooks, which this driver answers with -1.
mailstream_low_driver MailWire::Io::driver = {
    &Io::Read, &Io::Write, &Io::Close, &Io::Fd, &Io::Free, &Io::Cancel, &Io::GetCancel, &Io::Certificates,
    &Io::NoIdle, &Io::NoIdle, &Io::NoIdle,
};

MailWire::MailWire(std::string host, int port, bool implicitTls, std::chrono::milliseconds timeout,
                   std::stop_token stop)
    : host_(Unbracketed(host)), timeout_(timeout) {
    // Before any descriptor exists, so a stop already asked leaves nothing to release.
    ThrowIfCancelled(stop);
    cancelFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancelFd_ < 0) throw SocketException(mailtext::Unreachable);
    try {
        // Inside the try: it must be gone before the handler below closes the descriptor it writes to.
        std::stop_callback onStop(stop, [this] {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(cancelFd_, &one, sizeof one);
        });
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        addrinfo* found = nullptr;
        std::string address = host_;
        {
            std::lock_guard lock(gTrustMutex);
            // Only the address and port dialled change. host_ keeps the real name, so the
            // certificate is still checked against it.
            if (auto route = gTestRoutes.find({host_, port}); route != gTestRoutes.end()) {
                address = "127.0.0.1";
                port = route->second;
            }
        }
        const std::string service = std::to_string(port);
        if (int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0)
            throw SocketException(mailtext::Unreachable, " socket=HostNotFound",
                                  std::make_exception_ptr(std::runtime_error(gai_strerror(rc))));
        // Shared by all the addresses tried: with a 30 s timeout, a first address that fails after
        // 20 s leaves 10 s for the rest.
        const auto deadline = Clock::now() + timeout_;
        std::string lastError = "no address";
        int lastErrno = EADDRNOTAVAIL;
        for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
            int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            fd_ = fd;
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
            int error = errno;
            // A non-blocking connect reports EINPROGRESS and ends when the socket becomes
            // writable. Writable does not mean connected, so SO_ERROR is read to learn the
            // outcome.
            if (error == EINPROGRESS && Io::Wait(*this, POLLOUT, deadline)) {
                socklen_t length = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error == 0) break;
            }
            ::close(fd);
            fd_ = -1;
            // A stop or an expired deadline concerns the whole attempt, so the remaining addresses
            // are not tried.
            if (fault_ == Fault::Cancelled || fault_ == Fault::TimedOut) break;
            // Fail keeps the first fault it gets, so one left by this address would make a later,
            // successful connection refuse its first read.
            fault_ = Fault::None;
            lastError = std::strerror(error);
            lastErrno = error;
        }
        ::freeaddrinfo(found);
        if (fd_ < 0) {
            if (fault_ != Fault::None) ThrowFault();
            throw SocketException(mailtext::Unreachable, SocketDetail(lastErrno),
                                  std::make_exception_ptr(std::runtime_error(lastError)));
        }
        // Commands are short and wait for an answer; without this the kernel could hold a small
        // segment back until earlier data is acknowledged.
        int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // With implicit TLS, Handshake creates the stream itself. The clear stream of the other
        // branch is what StartTls later moves to TLS.
        if (implicitTls) {
            Handshake(stop);
        } else {
            stream_ = mailstream_new(Io::New(*this, nullptr), kStreamBuffer);
        }
        if (stream_ == nullptr) throw std::bad_alloc();
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so both descriptors
        // are closed here.
        if (fd_ >= 0) ::close(fd_);
        ::close(cancelFd_);
        throw;
    }
}

MailWire::~MailWire() {
    // When the stream is not owned, the session that holds it closes it, and the driver then sets
    // fd_ to -1. A descriptor still open here means that this did not happen.
    if (owned_ && stream_ != nullptr) mailstream_close(stream_);  // closes the socket through the driver
    else if (!owned_ && fd_ >= 0) ::close(fd_);  // a session that never closed its stream
    ::close(cancelFd_);
}

bool MailWire::Fail(Fault fault, std::string detail, int error) {
    Fault expected = Fault::None;
    // Only the first fault is recorded, with its detail: a socket error that follows a
    // cancellation does not hide it. The return value is false so that callers can return the call
    // directly.
    if (fault_.compare_exchange_strong(expected, fault)) {
        faultDetail_ = std::move(detail);
        faultErrno_ = error;
    }
    return false;
}

bool MailWire::Scan(const char* data, std::size_t size) {
    // A limit of 0 turns the check off.
    if (literalLimit_ == 0) return true;
    // A literal's length stands between "{" and "}" (or "+}") right before the line end; a longer tail
    // than this would hold a number beyond any limit anyway.
    constexpr std::size_t kTail = 32;
    for (std::size_t at = 0; at < size;) {
        // Inside a literal the bytes are content and may hold line ends or text such as "{99}", so
        // they are skipped by count. The count carries over to the next read when the literal is
        // longer than this piece.
        if (literalLeft_ > 0) {
            const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(literalLeft_, size - at));
            literalLeft_ -= skip;
            at += skip;
            continue;
        }
        // Only the last kTail characters before a line end are kept: the rest of the line is passed
        // over in one piece.
        const char* end = static_cast<const char*>(std::memchr(data + at, '\n', size - at));
        const std::string_view part(data + at, static_cast<std::size_t>((end != nullptr ? end : data + size) - (data + at)));
        if (part.size() >= kTail) {
            lineTail_.assign(part.substr(part.size() - kTail));
        } else {
            lineTail_.append(part);
            if (lineTail_.size() > kTail) lineTail_.erase(0, lineTail_.size() - kTail);
        }
        at += part.size();
        // The line is not finished: its tail stays in lineTail_, so "{20" at the end of one read
        // and "48}" at the start of the next are still seen as 2048.
        if (end == nullptr) continue;
        ++at;
        lineTail_ += '\n';
        std::string_view line = WithoutLineEnd(lineTail_);
        if (line.ends_with('}')) {
            line.remove_suffix(1);
            // The "+" marks a literal sent without waiting for a go-ahead; "{12+}" announces 12
            // bytes just as "{12}" does.
            if (line.ends_with('+')) line.remove_suffix(1);
            std::size_t digits = 0;
            while (digits < line.size() && line[line.size() - 1 - digits] >= '0' && line[line.size() - 1 - digits] <= '9')
                ++digits;
            const bool opened = digits < line.size() && line[line.size() - 1 - digits] == '{';
            // With 40 digits before "}" and CR LF, the 32 characters kept are 30 digits, "}" and
            // CR. The brace is lost, but a number that long is refused without being parsed.
            const bool cut = digits == line.size() && lineTail_.size() >= kTail;  // digits beyond the tail
            if (digits > 0 && (opened || cut)) {
                std::uint64_t length = 0;
                const auto [end, error] = std::from_chars(line.data() + line.size() - digits, line.data() + line.size(), length);
                // A length equal to the limit passes. For "{2048}" the digits give 2048, and the
                // next 2048 bytes are then skipped as content; "{0}" skips nothing.
                if (cut || error != std::errc() || length > literalLimit_)
                    return Fail(Fault::TooLarge, "literal of " + std::string(line.substr(line.size() - digits)) + " octets");
                literalLeft_ = length;
            }
        }
        // `line` is a view into lineTail_, so this must come after its last use.
        lineTail_.clear();
    }
    return true;
}

void MailWire::ThrowFault() const {
    auto inner = [this] { return std::make_exception_ptr(std::runtime_error(faultDetail_)); };
    switch (fault_.load()) {
        // Returns normally when nothing failed, so a caller that needs an exception has to make
        // sure a fault is set first.
        case Fault::None: return;
        case Fault::Cancelled: throw OperationCanceledException();
        case Fault::TimedOut: throw TimeoutException(mailtext::TimedOut);
        case Fault::Socket: throw SocketException(mailtext::Unreachable, SocketDetail(faultErrno_), inner());
        case Fault::Tls: throw TlsHandshakeException(mailtext::TlsRefused, "", inner());
        case Fault::TooLarge: throw AnswerTooLargeException(mailtext::AnswerTooLarge, " imap=TooLarge", inner());
    }
}

void MailWire::Handshake(std::stop_token stop) {
    SSL* ssl = SSL_new(Context());
    if (ssl == nullptr) throw TlsHandshakeException(mailtext::TlsRefused);
    // The session uses the descriptor without owning it: SSL_free leaves the socket open.
    SSL_set_fd(ssl, fd_);
    // The name is required of the certificate and also sent in the handshake (SNI), so that a
    // server with several names can choose the right one. SNI does not carry IP addresses, so for
    // those the sending is left out.
    const bool named = tls::RequireServerName(SSL_get0_param(ssl), host_) &&
                       (tls::IsAddressLiteral(host_) || SSL_set_tlsext_host_name(ssl, host_.c_str()) == 1);
    if (!named) {
        SSL_free(ssl);
        throw TlsHandshakeException(mailtext::TlsRefused);
    }
    int result = 0;
    // The second test catches a peer that closed the session during the handshake, which DriveTls
    // reports as true with 0.
    if (!Io::DriveTls(*this, ssl, [&] { return SSL_connect(ssl); }, result) || result != 1) {
        long verify = SSL_get_verify_result(ssl);
        // Read before the session is freed: the verification result says why the certificate was
        // refused, which OpenSSL's queued error tells less precisely.
        if (fault_ == Fault::Tls && verify != X509_V_OK)
            faultDetail_ = std::string("certificate: ") + X509_verify_cert_error_string(verify);
        SSL_free(ssl);
        if (fault_ == Fault::None) Fail(Fault::Tls, "handshake ended");
        // A stop is reported as a cancellation even if the connection broke for another reason at
        // the same moment.
        ThrowIfCancelled(stop);
        ThrowFault();
    }
    mailstream_low* low = Io::New(*this, ssl);
    if (stream_ == nullptr) {
        stream_ = mailstream_new(low, kStreamBuffer);
    } else {
        // Cancel reaches the driver through the stream from another thread; the lock keeps it from
        // using the clear driver while it is freed and replaced. Freeing that driver leaves the
        // socket open for the TLS one.
        std::lock_guard lock(lowMutex_);
        mailstream_low* clear = mailstream_get_low(stream_);
        mailstream_low_free(clear);
        mailstream_set_low(stream_, low);
    }
    // Set last: until then DriveTls reports a TLS error as a refused handshake, and afterwards as
    // a lost connection.
    secure_ = true;
}

bool MailWire::DataAhead() const {
    if (stream_ != nullptr && stream_->read_buffer_len != 0) return true;
    // Once TLS is up, bytes waiting on the socket are encrypted records and do not show whether
    // there is data to read.
    if (fd_ < 0 || secure_) return false;
    char byte = 0;
    // Peeks, so the byte stays for the next reader. A closed peer gives 0, which does not count as
    // data.
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool MailWire::AwaitData(std::chrono::milliseconds wait) const {
    if (fault_ != Fault::None || fd_ < 0) return true;  // the next read reports the fault at once
    if (stream_ != nullptr && stream_->read_buffer_len != 0) return true;
    if (stream_ != nullptr && stream_->low != nullptr) {
        const Io* io = Io::Of(stream_->low);
        // Data can wait in three places: libetpan's buffer, the TLS session and the socket.
        // Polling the socket alone could sleep while a decrypted answer is already here.
        if (io != nullptr && io->ssl != nullptr && SSL_pending(io->ssl) > 0) return true;
    }
    pollfd fds[1] = {{fd_, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A poll error also counts as data, so that the caller goes on to a read, which reports
        // the failure.
        return ready != 0;
    }
}

void MailWire::StartTls(std::stop_token stop) {
    if (stream_ == nullptr || fd_ < 0) throw SocketException(mailtext::Unreachable);
    // Whatever arrived with the STARTTLS reply was sent in clear by someone: refuse it (command injection).
    if (DataAhead())
        throw TlsRequiredException(mailtext::TlsRequired,
                                   std::make_exception_ptr(std::runtime_error("data ahead of the TLS handshake")));
    Handshake(stop);
}

void MailWire::Cancel() {
    std::lock_guard lock(lowMutex_);
    // Both branches write to the same eventfd; the second serves a wire that has no stream yet or
    // whose socket is already closed.
    if (stream_ != nullptr && fd_ >= 0) mailstream_cancel(stream_);
    else {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(cancelFd_, &one, sizeof one);
    }
}

MailWire::CallScope::CallScope(MailWire& wire, std::stop_token stop)
    : wire_(wire), callback_(stop, std::function<void()>([&wire] { wire.Cancel(); })) {
    // A stop asked before the call throws here, before any command of that call is written.
    ThrowIfCancelled(stop);
}

MailWire::CallScope::~CallScope() = default;

bool WriteLine(mailstream* stream, std::string_view line) {
    // The stream is buffered, so the line may not leave before the flush. The text must come
    // without a line end of its own, since CR LF is added.
    return mailstream_write(stream, line.data(), line.size()) >= 0 && mailstream_write(stream, "\r\n", 2) >= 0 &&
           mailstream_flush(stream) >= 0;
}

std::string_view WithoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // The view points into the caller's text and lives no longer than it does. "OK\r\n" gives
    // "OK", and a line of line ends alone gives an empty view.
    return line;
}

}  // namespace tarnwick
