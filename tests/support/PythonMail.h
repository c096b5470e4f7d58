#pragma once
// What Python's email package (policy=default), a MIME parser independent of ours, reads in messages
// we wrote: every defect it notes, the subject, the bodies, and each leaf part decoded, with the
// facts about the raw bytes a server cares about (longest line, bare line ends, 8-bit bytes).
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct PythonReading {
    struct Leaf {
        std::string Type;  // "image/png"
        std::string FileName, ContentId, Location, Disposition, Encoding;
        std::string Data;                 // the content after its transfer encoding is undone
        std::optional<std::string> Text;  // a text leaf decoded from its charset, line ends as LF
    };
    // "where: DefectName", and each encoded word or RFC 2231 section that is too long or does not
    // decode to whole characters on its own.
    std::vector<std::string> Defects;
    std::string Subject, InReplyTo;
    std::string Sender;  // the display name of the first From address, as its RFC 2047 decoder reads it
    std::optional<std::string> Text, Html;  // the message's plain and HTML bodies, line ends as LF
    std::vector<Leaf> Leaves;               // depth first; an attached message, then its leaves
    std::size_t LongestLine = 0;            // in bytes, without the CRLF
    bool BareLineEnd = false;               // a CR or LF that is not part of CRLF
    bool EightBit = false;                  // a byte above 127
};

// Reads each message (its bytes exactly) with /usr/bin/python3.
std::vector<PythonReading> ReadWithPython(const std::vector<std::string>& messages);

}  // namespace tarnwick::testing
