#pragma once
// Cuts an mbox stream into its messages as its chunks arrive, holding only the message being gathered
// (one buffer, reused from message to message, never above 64 MiB) and the line being tested.
//
// A line ends at LF and keeps it (a CR before the LF is part of the line). Only a completed line of at
// most 1,024 bytes that starts with "From " is tested with MboxEnvelope; a matching line ends the
// message gathered so far and opens the next, and is itself dropped. Every other line is content, as it
// stands: a body line "From …" that does not match stays, and ">From " is not unquoted. A longer line
// is never tested; its bytes are appended as they come. Before the first envelope line only lines made
// of CR and LF bytes may stand (exports that put blank lines first); any other line, a long one too,
// means the stream is no mbox. The bytes of an unfinished last line belong to the last message.
//
// A message that would pass 64 MiB keeps what it has, stops growing and is handed over marked too
// large; the rest of it is skipped up to the next envelope line.
//
// Failures: InvalidDataException when the stream does not start like an mbox (nothing was handed
// over then). Whatever the sink throws passes through unchanged.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tarnwick {

class MboxSplitter {
public:
    static constexpr std::size_t LineLimit = 1'024;

    // One message as the splitter hands it over; Bytes are valid only during the call.
    struct Message {
        std::span<const std::uint8_t> Bytes;
        bool Started = false;   // an envelope line opened it (false: the stream held no message)
        bool TooLarge = false;  // it passed the size limit and was cut
    };
    using Sink = std::function<void(const Message&)>;

    // limit: the largest message kept whole (the archive's 64 MiB).
    MboxSplitter(Sink sink, std::size_t limit);

    void Feed(std::span<const std::uint8_t> chunk);
    // The stream ended: the unfinished last line and the last message (an empty, never started one
    // when the stream held none) go to the sink.
    void Finish();

private:
    void CompleteLine(std::span<const std::uint8_t> line);
    void LongLine(std::span<const std::uint8_t> bytes);
    void Append(std::span<const std::uint8_t> bytes);
    void FlushRun();
    void Emit();

    Sink sink_;
    std::size_t limit_;
    std::vector<std::uint8_t> message_;
    // Content lines that follow each other in the chunk being read are appended in one piece.
    const std::uint8_t* runStart_ = nullptr;
    std::size_t runLength_ = 0;
    // The start of a line that the chunk did not finish (at most LineLimit bytes), or the mark that the
    // open line is already past the limit and goes straight into the message.
    std::vector<std::uint8_t> line_;
    bool open_ = false, long_ = false;
    bool inMessage_ = false, tooLarge_ = false;
};

}  // namespace tarnwick
