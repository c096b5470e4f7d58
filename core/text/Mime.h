#pragma once
// GMime is initialised once per process before any use; what every reader of MIME parts shares.
#include <string>
#include <vector>

typedef struct _GMimeObject GMimeObject;
typedef struct _GMimeHeader GMimeHeader;
typedef struct _InternetAddressList InternetAddressList;

namespace tarnwick {

void EnsureMimeLibrary();

// The media type of a part, "type/subtype" in lower case. A Content-Type that does not parse, such
// as "text" without a subtype, is "text/plain" (RFC 2045 §5.2), where GMime makes it an octet stream.
std::string PartMediaType(GMimeObject* part);
// The text of a leaf part: its content without the transfer encoding, decoded from its charset
// (DecodeCharset). Empty for an empty part or one that is not a leaf.
std::string PartText(GMimeObject* part);

// Header values read from their raw text with the mail charsets, not GMime's: the unstructured text
// of a header (a subject) by DecodeHeaderText, without surrounding blanks; and an address header
// parsed from WithUtf8Words of it (a new reference for the caller, null when it does not parse).
std::string HeaderText(GMimeHeader* header);
InternetAddressList* ParseAddressHeader(GMimeHeader* header);

// One mailbox of an address list as stored with a message: its display name (possibly empty) and address.
struct ListedAddress {
    std::string Name, Address;
};
// The mailboxes of an address list text ("Alice <a@x>, b@y"), groups flattened, in order; what does not
// parse gives none.
std::vector<ListedAddress> AddressesOf(const std::string& text);

}  // namespace tarnwick
