#pragma once
// What the filing rules pages decide without widgets: the row texts, the destinations a rule may file
// into, whether a new rule may be created, and the demonstration test over three sample messages.
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "store/MailFolder.h"
#include "store/MailRule.h"

namespace tarnwick {

struct RuleSample {
    std::string Subject, Sender;
};

class RuleEditor {
public:
    // The editor's state, kept between visits.
    std::string Name = "Devis clients";
    std::string Pattern = "devis";
    int Field = 0;  // 0 "Objet", 1 "De"
    int Folder = 0;

    void Reset() { *this = RuleEditor{"", "", 0, 0}; }
    std::string FieldName() const { return Field == 1 ? "De" : "Objet"; }

    // The paths of the account's folders that may receive filed messages, in the account's order.
    static std::vector<std::string> Destinations(const std::vector<MailFolder>& folders, int account);
    // Refused when the name or the pattern is empty or white space, or the name is one of `rules`
    // (exactly as typed).
    bool Acceptable(const std::vector<MailRule>& rules) const;
    // Row title: number, four spaces, name.
    static QString Title(int index, const MailRule& rule);
    // The subjects of the samples that match the trimmed pattern (letter case ignored), or none.
    std::vector<std::string> Matches(const std::vector<RuleSample>& samples) const;
};

}  // namespace tarnwick
