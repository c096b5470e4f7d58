/*
 * Cuts incoming chunks at each LF, tests short complete lines as envelopes and gathers the other
 * lines into the current message. A line split between chunks waits in line_, while neighbouring
 * content in one chunk is tracked as a pointer and length and copied to message_ in one go. The
 * sink runs inside Feed, when a later envelope closes a message, and inside Finish. Chunks must
 * come in stream order, with Finish after the last, since it alone delivers the final message.
 */
#include "archive/MboxSplitter.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "archive/MboxEnvelope.h"
#include "base/Errors.h"

namespace tarnwick {
namespace {

constexpr char NoMbox[] = "Ce fichier n’est pas une boîte MBOX.";

bool OnlyLineEnds(std::span<const std::uint8_t> line) {
    return std::all_of(line.begin(), line.end(), [](std::uint8_t b) { return b == '\r' || b == '\n'; });
}

}  // namespace

MboxSplitter::MboxSplitter(Sink sink, std::size_t limit) : sink_(std::move(sink)), limit_(limit) {
    // line_ holds at most LineLimit bytes, so this room is enough for every held line.
    line_.reserve(LineLimit);
}

void MboxSplitter::Feed(std::span<const std::uint8_t> chunk) {
    const std::uint8_t* at = chunk.data();
    const std::uint8_t* const end = at + chunk.size();
    while (at < end) {
        const auto* lf = static_cast<const std::uint8_t*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        const std::uint8_t* const stop = lf ? lf + 1 : end;
        const std::span<const std::uint8_t> part(at, static_cast<std::size_t>(stop - at));
        at = stop;
        if (open_) {
            // The rest of a line an earlier chunk began.
            if (long_) {
                LongLine(part);
            } else if (line_.size() + part.size() > LineLimit) {
                // With 1,000 bytes held and 30 arriving, 1,030 passes the limit: the held bytes go
                // to the message first, then the new ones, which keeps stream order.
                long_ = true;
                LongLine(line_);
                line_.clear();
                LongLine(part);
            } else {
                line_.insert(line_.end(), part.begin(), part.end());
                if (lf) CompleteLine(line_);
            }
            if (lf) {
                open_ = long_ = false;
                line_.clear();
            }
            continue;
        }
        if (part.size() > LineLimit) {
            LongLine(part);
            if (!lf) open_ = long_ = true;
        } else if (lf) {
            CompleteLine(part);
        } else {
            FlushRun();
            line_.assign(part.begin(), part.end());
            open_ = true;
        }
    }
    // The run points into the caller's chunk, so it must be copied before Feed returns.
    FlushRun();
}

void MboxSplitter::Finish() {
    // A long line's bytes are already in the message; a held short one is added untested, or
    // dropped if no envelope came before.
    if (open_ && !long_ && inMessage_) Append(line_);
    open_ = long_ = false;
    line_.clear();
    Emit();
}

void MboxSplitter::CompleteLine(std::span<const std::uint8_t> line) {
    const bool fromLine = line.size() > 4 && std::memcmp(line.data(), "From ", 5) == 0;
    if (fromLine && MboxEnvelope::Matches(std::string_view(reinterpret_cast<const char*>(line.data()), line.size()))) {
        if (inMessage_) Emit();
        inMessage_ = true;
        return;
    }
    if (inMessage_) return Append(line);
    if (!OnlyLineEnds(line)) throw InvalidDataException(NoMbox);
}

void MboxSplitter::LongLine(std::span<const std::uint8_t> bytes) {
    if (!inMessage_) throw InvalidDataException(NoMbox);
    Append(bytes);
}

void MboxSplitter::Append(std::span<const std::uint8_t> bytes) {
    if (tooLarge_ || bytes.empty()) return;
    // The pending run counts too: with a limit of 10, 4 bytes stored, 3 in the run and 4 arriving,
    // the 7 are kept and the whole new piece is left out.
    if (message_.size() + runLength_ + bytes.size() > limit_) {
        FlushRun();
        tooLarge_ = true;
        return;
    }
    // Bytes that follow the run in the same chunk join it; the held line is copied at once.
    if (runStart_ && bytes.data() == runStart_ + runLength_) {
        runLength_ += bytes.size();
        return;
    }
    FlushRun();
    // line_ is cleared soon after this call, so a run must not point into it.
    if (bytes.data() == line_.data()) {
        message_.insert(message_.end(), bytes.begin(), bytes.end());
        return;
    }
    runStart_ = bytes.data();
    runLength_ = bytes.size();
}

void MboxSplitter::FlushRun() {
    if (runLength_ == 0) return;
    const std::size_t needed = message_.size() + runLength_;
    // Grown by doubling, but never past the limit: a 63 MiB message must not leave 128 MiB reserved.
    if (needed > message_.capacity()) message_.reserve(std::min(std::max(needed, 2 * message_.capacity()), limit_));
    message_.insert(message_.end(), runStart_, runStart_ + runLength_);
    runStart_ = nullptr;
    runLength_ = 0;
}

void MboxSplitter::Emit() {
    FlushRun();
    const Message message{message_, inMessage_, tooLarge_};
    // The buffer is emptied (its room kept) whatever the sink does with the message.
    struct Reset {
        MboxSplitter& self;
        // Runs even when the sink throws.
        ~Reset() {
            self.message_.clear();
            self.tooLarge_ = false;
        }
    } reset{*this};
    sink_(message);
}

}  // namespace tarnwick
