#pragma once
// One book-addition rule: the cards of one address book are added to another book of another account.
#include <string>
#include <string_view>

namespace tarnwick {

struct BookAdditions {
    std::string Id;
    std::string Space;
    int Source = 0;  // source account index
    int Target = 0;  // target account index
    std::string From;  // address of the origin address book
    std::string To;    // address of the destination address book

    std::string ToString() const;
    // The addresses compare as addresses: scheme and host in any case, default ports, fragments ignored.
    bool operator==(const BookAdditions& other) const;
};

// Whether two absolute addresses name the same resource.
bool SameAddress(std::string_view a, std::string_view b);

}  // namespace tarnwick
