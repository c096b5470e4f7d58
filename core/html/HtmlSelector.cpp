#include "html/HtmlSelector.h"

#include "base/Errors.h"

namespace tarnwick {
namespace {

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool EqualsAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool Done() const { return at_ >= text_.size(); }
    char Peek() const { return Done() ? '\0' : text_[at_]; }
    void Skip() { ++at_; }
    bool SkipSpace() {
        const std::size_t from = at_;
        while (!Done() && IsSpace(text_[at_])) ++at_;
        return at_ != from;
    }
    std::string Name() {
        const std::size_t from = at_;
        while (!Done() && IsNameChar(text_[at_])) ++at_;
        if (at_ == from) Fail();
        return std::string(text_.substr(from, at_ - from));
    }
    std::string Value() {
        const char quote = Peek();
        if (quote != '"' && quote != '\'') return Name();
        Skip();
        const std::size_t end = text_.find(quote, at_);
        if (end == std::string_view::npos) Fail();
        std::string value(text_.substr(at_, end - at_));
        at_ = end + 1;
        return value;
    }
    [[noreturn]] void Fail() const {
        throw ArgumentException("Sélecteur non pris en charge : " + std::string(text_));
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

HtmlSelector::HtmlSelector(std::string_view text) {
    Reader reader(text);
    Complex complex;
    Compound compound;
    bool empty = true;   // nothing read yet in the current compound
    bool child = false;  // a ">" waits for the next compound
    auto endCompound = [&] {
        if (empty) reader.Fail();
        compound.ChildOfPrevious = child;
        complex.push_back(std::move(compound));
        compound = {};
        empty = true;
        child = false;
    };
    reader.SkipSpace();
    while (!reader.Done()) {
        const char c = reader.Peek();
        if (c == '*') {
            if (!empty) reader.Fail();
            reader.Skip();
            empty = false;
        } else if (c == '.' || c == '#') {
            reader.Skip();
            compound.Conditions.push_back(
                {c == '.' ? Condition::Kind::Class : Condition::Kind::Id, reader.Name(), {}});
            empty = false;
        } else if (c == '[') {
            reader.Skip();
            reader.SkipSpace();
            Condition condition{Condition::Kind::Present, reader.Name(), {}};
            reader.SkipSpace();
            if (reader.Peek() == '=') {
                reader.Skip();
                reader.SkipSpace();
                condition.What = Condition::Kind::Equals;
                condition.Value = reader.Value();
                reader.SkipSpace();
            }
            if (reader.Peek() != ']') reader.Fail();
            reader.Skip();
            compound.Conditions.push_back(std::move(condition));
            empty = false;
        } else if (IsSpace(c) || c == '>' || c == ',') {
            reader.SkipSpace();
            const char next = reader.Peek();
            if (next == ',') {
                endCompound();
                alternatives_.push_back(std::move(complex));
                complex = {};
                reader.Skip();
                reader.SkipSpace();
            } else if (next == '>') {
                endCompound();
                reader.Skip();
                reader.SkipSpace();
                child = true;
            } else if (!reader.Done()) {
                endCompound();
            }
        } else if (IsNameChar(c) && empty) {
            compound.Type = reader.Name();
            empty = false;
        } else {
            reader.Fail();
        }
    }
    endCompound();
    if (complex.front().ChildOfPrevious) reader.Fail();
    alternatives_.push_back(std::move(complex));
}

bool HtmlSelector::MatchesCompound(const HtmlNode& element, const Compound& compound) {
    if (!element.IsElement()) return false;
    if (!compound.Type.empty()) {
        const bool same = element.Namespace() == HtmlNamespace::Html ? EqualsAsciiCase(element.LocalName(), compound.Type)
                                                                     : element.LocalName() == compound.Type;
        if (!same) return false;
    }
    for (const Condition& condition : compound.Conditions) {
        switch (condition.What) {
            case Condition::Kind::Present:
                if (!element.HasAttribute(condition.Name)) return false;
                break;
            case Condition::Kind::Equals: {
                const std::string* value = element.Attribute(condition.Name);
                if (value == nullptr || *value != condition.Value) return false;
                break;
            }
            case Condition::Kind::Id: {
                const std::string* value = element.Attribute("id");
                if (value == nullptr || *value != condition.Name) return false;
                break;
            }
            case Condition::Kind::Class: {
                const std::string* value = element.Attribute("class");
                if (value == nullptr) return false;
                bool found = false;
                std::size_t at = 0;
                while (at < value->size() && !found) {
                    while (at < value->size() && IsSpace((*value)[at])) ++at;
                    std::size_t end = at;
                    while (end < value->size() && !IsSpace((*value)[end])) ++end;
                    found = end > at && std::string_view(*value).substr(at, end - at) == condition.Name;
                    at = end;
                }
                if (!found) return false;
                break;
            }
        }
    }
    return true;
}

// Right to left: compound index must match element, the ones before it its ancestors.
bool HtmlSelector::MatchesComplex(const HtmlNode& element, const Complex& complex, std::size_t index) {
    if (!MatchesCompound(element, complex[index])) return false;
    if (index == 0) return true;
    const bool child = complex[index].ChildOfPrevious;
    for (const HtmlNode* up = element.ParentElement(); up != nullptr; up = up->ParentElement()) {
        if (MatchesComplex(*up, complex, index - 1)) return true;
        if (child) return false;
    }
    return false;
}

bool HtmlSelector::Matches(const HtmlNode& element) const {
    for (const Complex& complex : alternatives_)
        if (MatchesComplex(element, complex, complex.size() - 1)) return true;
    return false;
}

HtmlNode* HtmlSelector::First(const HtmlNode& scope) const {
    for (HtmlNode* node : HtmlDocument::Descendants(&scope))
        if (node->IsElement() && Matches(*node)) return node;
    return nullptr;
}

std::vector<HtmlNode*> HtmlSelector::All(const HtmlNode& scope) const {
    std::vector<HtmlNode*> out;
    for (HtmlNode* node : HtmlDocument::Descendants(&scope))
        if (node->IsElement() && Matches(*node)) out.push_back(node);
    return out;
}

}  // namespace tarnwick
