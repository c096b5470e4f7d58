#pragma once
// A small address book whose matches for "mar" show every step of the ranking: a prefix match, two
// favourites, one card of the sending account, a duplicate address in other letter case, more than five
// matches in all.
#include <vector>

#include "mail/RecipientBook.h"

namespace tarnwick::testing {

inline std::vector<Recipient> SampleBook() {
    const auto r = [](const char* name, const char* address, bool star, bool same, const char* search) {
        return Recipient{name, address, star, same, search, std::nullopt};
    };
    return {
        r("Zoé Martin", "zoe@martin.test", false, false, "Zoé Martin"),
        r("Léa Marchand", "lea@marchand.test", false, false, "Léa Marchand"),
        r("Ana Mar", "ana@example.test", true, false, "Ana Mar Acme"),
        r("Bob Amar", "bob@amar.test", false, true, "Bob Amar"),
        r("Carl Omar", "carl@omar.test", true, false, "Carl Omar"),
        r("Dan Demar", "dan@demar.test", false, false, "Dan Demar"),
        r("Dan Demar", "DAN@demar.test", false, false, "Dan Demar"),
        r("Eve Lamar", "eve@lamar.test", false, false, "Eve Lamar"),
        r("Marc", "marc@example.test", false, false, "Marc"),
        r("émile", "emile@example.test", false, false, "émile mart"),
    };
}

}  // namespace tarnwick::testing
