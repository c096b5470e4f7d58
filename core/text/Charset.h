#pragma once
// Mail text in the charset it names, as valid UTF-8: the one reading of charsets that bodies and
// headers share. Real mail is often mislabelled, so every reading ends in valid UTF-8:
// - a byte sequence that is not valid in the named charset becomes one U+FFFD each, never dropped;
// - with no charset, or one the converter does not know, valid UTF-8 stays as it is and anything else
//   is read as windows-1252, as old mailers wrote it;
// - the labels that mean Latin-1 ("iso-8859-1", "latin1" ...) are read as windows-1252, as every mail
//   reader and browser does (the WHATWG Encoding Standard): senders put its curly quotes and dashes
//   (0x80 to 0x9F) under that label, and they are no control characters;
// - ASCII labels ("us-ascii") are what MIME assumes and servers report for a part without a charset:
//   8-bit text under them is read as with no charset, so windows-1252 where it is not UTF-8;
// - in ISO-2022 text, a designation directly followed by another (where two encoded words or two
//   pieces of a line meet) is no error: the later one holds, as Python and iconv read it.
#include <string>
#include <string_view>

namespace tarnwick {

// The bytes decoded from the charset label (case and surrounding blanks or quotes ignored).
std::string DecodeCharset(std::string_view bytes, std::string_view label);
// Bytes of no known charset: themselves when valid UTF-8, else read as windows-1252.
std::string Utf8OrWindows1252(std::string_view bytes);
// Unstructured header text (a subject, a display name) with its RFC 2047 encoded words decoded:
// adjacent words are joined without the blanks between them, and words of one charset are decoded
// together so that a character split between two words survives; folds are unfolded; text outside
// the words is read as Utf8OrWindows1252. Always valid UTF-8.
std::string DecodeHeaderText(std::string_view raw);
// Structured header text (an address list) for a MIME parser that reads charsets on its own: every
// run of encoded words (whatever their charsets) becomes one UTF-8 encoded word of its DecodeHeaderText reading, and 8-bit text
// becomes UTF-8 as there, so that the parser finds the same characters and its syntax untouched.
std::string WithUtf8Words(std::string_view raw);

}  // namespace tarnwick
