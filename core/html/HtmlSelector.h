#pragma once
// Selector queries over an HtmlDocument: lists of compound selectors joined by descendant (" ") and
// child (">") combinators. A compound is a type name or "*", then any of ".class", "#id", "[name]",
// "[name=value]" (value bare or quoted). Type names match HTML elements ignoring ASCII case and other
// elements exactly; everything else is exact. That is all the mail readers ask for; other syntax is an
// ArgumentException when the selector is made, so a typo never silently matches nothing.
#include <string>
#include <string_view>
#include <vector>

#include "html/HtmlTree.h"

namespace tarnwick {

class HtmlSelector {
public:
    explicit HtmlSelector(std::string_view text);

    bool Matches(const HtmlNode& element) const;
    // Descendants of scope (scope itself excluded), in document order.
    HtmlNode* First(const HtmlNode& scope) const;
    std::vector<HtmlNode*> All(const HtmlNode& scope) const;

private:
    struct Condition {
        enum class Kind { Class, Id, Present, Equals } What;
        std::string Name;
        std::string Value;
    };
    struct Compound {
        std::string Type;  // empty: any element
        std::vector<Condition> Conditions;
        bool ChildOfPrevious = false;  // ">" before it
    };
    using Complex = std::vector<Compound>;

    static bool MatchesCompound(const HtmlNode& element, const Compound& compound);
    static bool MatchesComplex(const HtmlNode& element, const Complex& complex, std::size_t index);

    std::vector<Complex> alternatives_;
};

}  // namespace tarnwick
