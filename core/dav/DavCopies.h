#pragma once
// Contact data written into a CardDAV address book that came from elsewhere (an import, a move, a
// restore, a replica, a merge) is read back and must hold every property line sent, as many times
// (ContactCard::ContainsCard without the exact flag): a server may add lines (UID, REV, PRODID),
// reorder lines and parameters, change the case of parameters, split TYPE lists, drop trailing empty
// name parts and escape colons, and nothing else. A server's success alone is not believed:
// - Radicale 3.1.8 cuts a vCard 4.0 "PHOTO:data:image/png;base64,..." at its comma and keeps only
//   "data:image/png\;base64"; the read-back catches it.
// An incomplete copy fails with IncompleteContactCopyException "Copie incomplète." and deletes
// nothing: the new resource stays on the server and the caller keeps its source card. For DavSync,
// whose operations these are.
//
// Failures: IncompleteContactCopyException; the read-back's status outside 2xx as the HTTP status
// error (a 404 is no incomplete copy); InvalidOperationException for a copy or merge on a calendar
// client and a merge of a card without URL or strong tag (before a request); InvalidDataException when
// a creation gives no address; NotSupportedException for a book check on a calendar or Google client
// or one that knows other than one book; the listing's and the writes' own (DavReader, DavWriter).
#include <stop_token>
#include <string>
#include <vector>

#include "dav/DavSync.h"

namespace tarnwick {

class DavCopies {
  public:
    static ContactCard VerifyCopy(const DavSync& sync, const std::string& sent, const std::string& address,
                                  const std::string& login, const std::string& password, std::stop_token stop);
    static ContactCard CopyContactVerified(DavSync& sync, const std::string& text, const std::string& login,
                                           const std::string& password, std::stop_token stop);
    static void VerifyMerge(DavSync& sync, const ContactCard& card, const std::string& merged,
                            const std::string& login, const std::string& password, std::stop_token stop);
    static std::string VerifyContactBook(const DavSync& sync, const std::vector<DavEntry>& cached,
                                         const std::string& login, const std::string& password,
                                         std::stop_token stop);
};

}  // namespace tarnwick
