#include "calendar/SameEntries.h"

namespace tarnwick {

namespace {

bool SameContact(const DavEntry& a, const DavEntry& b) {
    if (!a.Contact || !b.Contact) return false;
    if (a.Title != b.Title || a.Detail != b.Detail || a.GraphContactId != b.GraphContactId ||
        a.GraphFolder != b.GraphFolder)
        return false;
    const ContactCard& x = *a.Contact;
    const ContactCard& y = *b.Contact;
    if (x.Url != y.Url || x.ETag != y.ETag || x.Original != y.Original) return false;
    if (x.Fields == y.Fields) return true;
    const ContactFields& f = *x.Fields;
    const ContactFields& g = *y.Fields;
    if (f.size() != g.size()) return false;
    // Cards read again from the same text keep their order: walk both tables side by side, and only
    // from the first key that differs look the rest up (the table's own equality, order ignored).
    auto left = f.begin();
    auto right = g.begin();
    for (; left != f.end(); ++left, ++right)
        if (left->first != right->first) break;
        else if (left->second != right->second) return false;
    for (; left != f.end(); ++left) {
        const std::string* theirs = g.Find(left->first);
        if (theirs == nullptr || *theirs != left->second) return false;
    }
    return true;
}

}  // namespace

bool SameEntries(const std::vector<DavEntry>& a, const std::vector<DavEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (&a[i] == &b[i]) continue;
        // A contact's card compares its field table by identity, so contacts go by their fields at once.
        if (a[i].Contact && b[i].Contact) {
            if (!SameContact(a[i], b[i])) return false;
        } else if (!(a[i] == b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace tarnwick
