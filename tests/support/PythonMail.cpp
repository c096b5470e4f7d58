/*
 * Writes each message to a private temporary folder, runs a small Python script over the files and
 * turns what it prints back into PythonReading values. The script and the parsing loop share a
 * line protocol: a key, a space and the value in hex, with a bare "end" closing each message.
 * Because of the hex, a value may hold line breaks, blanks or any byte and still take up one line.
 * A key added or renamed in the script needs its counterpart in the loop.
 */
#include "support/PythonMail.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/Subprocess.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// argv: the message files. Prints, per message, "key hex-of-value" lines and then "end".
constexpr const char* kScript = R"PY(
import email, email.utils, re, sys, urllib.parse
from email import policy
from email.header import decode_header, make_header

def out(key, value):
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    print(key, value.hex())

def lf(text):
    return text.replace("\r\n", "\n")

for name in sys.argv[1:]:
    raw = open(name, "rb").read()
    lines = raw.split(b"\r\n")
    out("longest", str(max(len(l) for l in lines)))
    out("bare", "1" if any(b"\r" in l or b"\n" in l for l in lines) else "0")
    out("eightbit", "1" if any(b > 127 for b in raw) else "0")
    msg = email.message_from_bytes(raw, policy=policy.default)
    # Each encoded word (RFC 2047) within 75 characters and whole characters on its own; each RFC 2231
    # section whole characters on its own, as readers that decode them one by one need.
    for word in re.findall(rb"=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=", raw):
        try:
            ok = len(word) <= 75 and all(text.decode(charset or "ascii") is not None for text, charset in decode_header(word.decode()))
        except (UnicodeDecodeError, LookupError, ValueError):
            ok = False
        if not ok:
            out("defect", "encoded word: " + word.decode("ascii", "replace"))
    for value in re.findall(rb"[A-Za-z-]+\*\d+\*=([^;\s]*)", raw):
        text = value.split(b"'", 2)[-1]
        try:
            urllib.parse.unquote_to_bytes(text).decode("utf-8")
        except UnicodeDecodeError:
            out("defect", "parameter section: " + value.decode("ascii", "replace"))
    def defects(where, part):
        for d in part.defects:
            out("defect", where + ": " + type(d).__name__)
        for key, value in part.items():
            for d in getattr(value, "defects", ()):
                out("defect", where + " " + key + ": " + type(d).__name__)
    out("subject", str(msg.get("subject", "")))
    # The sender's name as the package's RFC 2047 decoder reads it: its address parser of policy=default
    # keeps the blank between two encoded words of a name, and reads a character split between two
    # words as two stray bytes.
    sender = msg.get_all("from", failobj=[None])[0]
    name = ""
    if sender is not None:
        raw_from = re.search(rb"^from:([^\r\n]*(?:\r\n[ \t][^\r\n]*)*)", raw, re.I | re.M)
        if raw_from:
            text = raw_from.group(1).replace(b"\r\n", b"").decode("utf-8", "surrogateescape")
            name = email.utils.parseaddr(str(make_header(decode_header(text))))[0]
    out("sender", name)
    out("inreplyto", str(msg.get("in-reply-to", "")))
    for kind in ("plain", "html"):
        body = msg.get_body((kind,))
        if body is not None:
            out(kind, lf(body.get_content()))
    for n, part in enumerate(msg.walk()):
        defects("part %d %s" % (n, part.get_content_type()), part)
        if part.is_multipart() and part.get_content_type() != "message/rfc822":
            continue
        out("leaf", part.get_content_type())
        out("filename", part.get_filename() or "")
        out("cid", str(part.get("content-id", "")))
        out("location", str(part.get("content-location", "")))
        out("disposition", part.get_content_disposition() or "")
        out("encoding", part.get("content-transfer-encoding", "").lower() if part.get("content-transfer-encoding") else "")
        data = None if part.is_multipart() else part.get_payload(decode=True)
        out("data", data if data is not None else b"")
        if part.get_content_maintype() == "text":
            out("text", lf(part.get_content()))
    print("end")
)PY";

// Undoes the script's bytes.hex(), two digits to a byte: "4869" gives 0x48 and 0x69, so "Hi". Text
// that is not hex makes std::stoi throw.
std::string Unhex(const std::string& hex) {
    std::string bytes;
    // Comparing i + 1 with the size, instead of i with size - 1, keeps the empty string from
    // wrapping around the unsigned size; an odd last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace

// The readings come back in the order of the messages, because the files are passed in that order
// and the script works through its arguments one by one. No messages means no output and an empty
// result. A failure to make the folder or a non-zero exit of Python throws.
std::vector<PythonReading> ReadWithPython(const std::vector<std::string>& messages) {
    // An array and not a pointer to the literal, since mkdtemp writes the final name over the X
    // characters.
    char pattern[] = "/tmp/tarnwick-pymail-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    const fs::path root = pattern;
    { std::ofstream(root / "read.py") << kScript; }
    std::vector<std::string> argv{"/usr/bin/python3", (root / "read.py").string()};
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const fs::path file = root / (std::to_string(i) + ".eml");
        // Binary mode and the unnamed stream both matter: the bytes reach Python unchanged, and
        // the stream is closed at the end of the statement, so the file is complete before the
        // script opens it.
        std::ofstream(file, std::ios::binary) << messages[i];
        argv.push_back(file.string());
    }
    std::string output;
    const int status = Subprocess::Run(argv, &output);
    // Removed before the status is checked, so that a failed run does not leave the folder behind
    // when the next line throws.
    fs::remove_all(root);
    if (status != 0) throw std::runtime_error("python could not read the messages: " + output);

    std::vector<PythonReading> readings;
    PythonReading reading;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line == "end") {
            readings.push_back(std::move(reading));
            // A moved-from optional still counts as holding a value, so without this reset a
            // message with no HTML body could seem to have the one of the message before it.
            reading = {};
            continue;
        }
        // An empty value still has its blank: "cid " splits into "cid" and "", which clears
        // nothing and decodes to no bytes.
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : Unhex(line.substr(space + 1));
        // Looked up afresh for each line, as adding a leaf may move the vector's storage. It is
        // null until the message's first "leaf" line, which is why the script prints that key
        // ahead of the part's other keys. The keys tested before the null check belong to the
        // whole message, those after it to the latest leaf; so "plain" sets the message's Text and
        // "text" the leaf's.
        auto* leaf = reading.Leaves.empty() ? nullptr : &reading.Leaves.back();
        if (key == "longest")
            reading.LongestLine = std::stoul(value);
        else if (key == "bare")
            reading.BareLineEnd = value == "1";
        else if (key == "eightbit")
            reading.EightBit = value == "1";
        else if (key == "defect")
            reading.Defects.push_back(value);
        else if (key == "subject")
            reading.Subject = value;
        else if (key == "sender")
            reading.Sender = value;
        else if (key == "inreplyto")
            reading.InReplyTo = value;
        else if (key == "plain")
            reading.Text = value;
        else if (key == "html")
            reading.Html = value;
        else if (key == "leaf")
            reading.Leaves.push_back({.Type = value});
        else if (leaf == nullptr)
            throw std::runtime_error("unexpected line: " + line);
        else if (key == "filename")
            leaf->FileName = value;
        else if (key == "cid")
            leaf->ContentId = value;
        else if (key == "location")
            leaf->Location = value;
        else if (key == "disposition")
            leaf->Disposition = value;
        else if (key == "encoding")
            leaf->Encoding = value;
        else if (key == "data")
            leaf->Data = value;
        else if (key == "text")
            leaf->Text = value;
    }
    // Only readings closed by an "end" line are in here.
    return readings;
}

}  // namespace tarnwick::testing
