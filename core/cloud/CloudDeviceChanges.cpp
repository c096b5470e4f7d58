// CloudDevice: the change feed over one streamed GET "changes".
#include <charconv>

#include "cloud/ChangeFeed.h"
#include "cloud/CloudErrors.h"
#include "signin/CurlSupport.h"

namespace tarnwick {
namespace {

constexpr std::string_view kRevisionPrefix = "data: ";
constexpr std::string_view kObjectsPrefix = "data: objects ";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool White(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A signed 64-bit decimal with white space around it and one leading sign; nothing else.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
    while (!text.empty() && White(text.front())) text.remove_prefix(1);
    while (!text.empty() && White(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    // The magnitude is read unsigned so that the most negative value parses too.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr std::uint64_t kLargest = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > kLargest + 1) return std::nullopt;
        return magnitude == kLargest + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kLargest) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace

// What the reading thread and the stepping thread share.
struct CloudDevice::ChangeFeed::Enumerator::Shared {
    std::mutex lock;
    std::condition_variable changed;
    bool headers = false;
    int status = 0;
    std::optional<std::string> contentType;
    std::string buffer;
    bool ended = false;
    std::exception_ptr error;

    void Wake() {
        { std::lock_guard guard(lock); }
        changed.notify_all();
    }
};

CloudDevice::ChangeFeed::Line CloudDevice::ChangeFeed::Read(std::string_view line) {
    if (!line.starts_with(kRevisionPrefix)) return {};
    if (const auto revision = ParseInteger(line.substr(kRevisionPrefix.size())))
        return {Line::Kind::Revision, *revision};
    if (!line.starts_with(kObjectsPrefix)) return {};
    if (const auto sequence = ParseInteger(line.substr(kObjectsPrefix.size())))
        return {Line::Kind::Objects, *sequence};
    return {};
}

bool CloudDevice::ChangeFeed::EventStream(const std::optional<std::string>& contentType) {
    if (!contentType) return false;
    std::string_view type(*contentType);
    type = type.substr(0, type.find(';'));
    while (!type.empty() && White(type.front())) type.remove_prefix(1);
    while (!type.empty() && White(type.back())) type.remove_suffix(1);
    return type == kMediaType;
}

CloudDevice::ChangeFeed CloudDevice::Changes(std::stop_token stop, std::function<void(std::int64_t)> onObjects) {
    return ChangeFeed(*this, std::move(stop), std::move(onObjects));
}

CloudDevice::ChangeFeed::Enumerator CloudDevice::ChangeFeed::Enumerate(std::stop_token stop) const {
    return Enumerator(*client_, stop_, std::move(stop), onObjects_, idle_);
}

CloudDevice::ChangeFeed::Enumerator::Enumerator(CloudDevice& client, std::stop_token feed,
                                                std::stop_token enumeration,
                                                std::function<void(std::int64_t)> onObjects,
                                                std::chrono::milliseconds idle)
    : client_(&client), feed_(std::move(feed)), enumeration_(std::move(enumeration)),
      onObjects_(std::move(onObjects)), idle_(idle), shared_(std::make_shared<Shared>()) {}

CloudDevice::ChangeFeed::Enumerator::~Enumerator() { Close(); }

void CloudDevice::ChangeFeed::Enumerator::Dispose() {
    if (pending_) throw NotSupportedException();
    finished_ = true;
    Close();
}

void CloudDevice::ChangeFeed::Enumerator::Close() noexcept {
    idleDeadline_.Cancel();
    wakeIdle_.reset();
    transport_.request_stop();
    reader_.reset();
    wakeFeed_.reset();
    wakeEnumeration_.reset();
}

bool CloudDevice::ChangeFeed::Enumerator::MoveNext() {
    if (pending_.exchange(true)) throw InvalidOperationException();
    struct Pending {
        std::atomic<bool>& flag;
        ~Pending() { flag = false; }
    } pending{pending_};
    if (finished_) return false;
    try {
        if (!opened_) Open();
        while (!CallerStopped()) {
            // Re-armed before each read; a limit that already ran out (a slow consumer) stays run out.
            if (idleSource_.stop_requested()) throw OperationCanceledException();
            idleDeadline_ = DeadlineThread::Shared().After(idle_, idleSource_);
            const std::optional<std::string> line = NextLine();
            if (!line) break;
            const Line read = Read(*line);
            if (read.What == Line::Kind::Revision) {
                current_ = read.Value;
                return true;
            }
            if (read.What == Line::Kind::Objects && onObjects_) onObjects_(read.Value);
        }
    } catch (...) {
        finished_ = true;
        Close();
        throw;
    }
    finished_ = true;
    Close();
    return false;
}

void CloudDevice::ChangeFeed::Enumerator::Open() {
    opened_ = true;
    const auto wake = [shared = shared_] { shared->Wake(); };
    const auto stopAndWake = [this, wake] {
        transport_.request_stop();
        wake();
    };
    wakeFeed_.emplace(feed_, std::function<void()>(stopAndWake));
    wakeEnumeration_.emplace(enumeration_, std::function<void()>(stopAndWake));
    wakeIdle_.emplace(idleSource_.get_token(), std::function<void()>(wake));
    reader_.emplace(RunAside([shared = shared_, client = client_, stop = transport_.get_token()] {
        const auto onHeaders = [&](int status, const HttpHeaders& headers) {
            std::lock_guard guard(shared->lock);
            shared->headers = true;
            shared->status = status;
            shared->contentType = curl::FindHeader(headers, "Content-Type");
            shared->changed.notify_all();
            return status >= 200 && status <= 299 && EventStream(shared->contentType);
        };
        const auto onBody = [&](std::string_view chunk) {
            std::lock_guard guard(shared->lock);
            shared->buffer.append(chunk);
            shared->changed.notify_all();
            return true;
        };
        std::exception_ptr error;
        HttpAnswer answer;
        try {
            answer = client->Stream("GET", "changes", onHeaders, onBody, stop);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard guard(shared->lock);
        if (!shared->headers && !error) {
            shared->headers = true;
            shared->status = answer.Status;
            shared->contentType = answer.Header("Content-Type");
        }
        shared->error = error;
        shared->ended = true;
        shared->changed.notify_all();
    }));

    std::unique_lock guard(shared_->lock);
    shared_->changed.wait(guard, [&] { return shared_->headers || shared_->ended || CallerStopped(); });
    if (!shared_->headers) {
        if (shared_->error) std::rethrow_exception(shared_->error);
        throw OperationCanceledException();
    }
    if (shared_->status < 200 || shared_->status > 299) {
        // The exchange was stopped at the headers; a 429 comes back from the client as its own error.
        shared_->changed.wait(guard, [&] { return shared_->ended; });
        if (shared_->error) std::rethrow_exception(shared_->error);
        throw CloudHttpException(shared_->status);
    }
    if (!EventStream(shared_->contentType)) throw InvalidDataException();
}

std::optional<std::string> CloudDevice::ChangeFeed::Enumerator::NextLine() {
    Shared& s = *shared_;
    std::unique_lock guard(s.lock);
    for (;;) {
        if (CallerStopped() || idleSource_.stop_requested()) throw OperationCanceledException();
        std::string& buffer = s.buffer;
        if (bomPending_) {
            if (buffer.size() >= kByteOrderMark.size() || s.ended ||
                !kByteOrderMark.starts_with(buffer)) {
                if (buffer.starts_with(kByteOrderMark)) buffer.erase(0, kByteOrderMark.size());
                bomPending_ = false;
            }
        }
        if (!bomPending_) {
            // A CR that ended the last line may be the first half of CR LF.
            if (skipLineFeed_ && !buffer.empty()) {
                if (buffer.front() == '\n') buffer.erase(0, 1);
                skipLineFeed_ = false;
            }
            const std::size_t end = buffer.find_first_of("\r\n");
            if (end != std::string::npos) {
                std::string line = buffer.substr(0, end);
                if (buffer[end] == '\r') {
                    if (end + 1 < buffer.size()) {
                        buffer.erase(0, buffer[end + 1] == '\n' ? end + 2 : end + 1);
                    } else {
                        buffer.erase(0, end + 1);
                        skipLineFeed_ = true;
                    }
                } else {
                    buffer.erase(0, end + 1);
                }
                return line;
            }
            if (s.ended) {
                if (s.error) std::rethrow_exception(s.error);
                if (buffer.empty()) return std::nullopt;
                return std::exchange(buffer, std::string());
            }
        }
        s.changed.wait(guard);
    }
}

}  // namespace tarnwick
