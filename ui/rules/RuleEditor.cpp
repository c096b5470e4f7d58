/*
 * Answers from the editor's fields and the lists the caller passes, changing neither, so an answer
 * is only as current as those lists.
 */
#include "rules/RuleEditor.h"

#include <algorithm>

#include "store/AccountCache.h"
#include "text/WhiteSpace.h"

namespace tarnwick {

std::vector<std::string> RuleEditor::Destinations(const std::vector<MailFolder>& folders, int account) {
    std::vector<std::string> paths;
    for (const MailFolder& folder : folders)
        if (folder.Account == account && AccountCache::RuleDestination(folder)) paths.push_back(folder.Path);
    return paths;
}

bool RuleEditor::Acceptable(const std::vector<MailRule>& rules) const {
    if (IsWhiteSpace(Name) || IsWhiteSpace(Pattern)) return false;
    // The comparison is exact, so "factures" is accepted beside "Factures"; with no rules yet, any
    // name that is not blank will do.
    return std::none_of(rules.begin(), rules.end(), [this](const MailRule& rule) { return rule.Name == Name; });
}

QString RuleEditor::Title(int index, const MailRule& rule) {
    return QString::number(index + 1) + "    " + QString::fromStdString(rule.Name);
}

std::vector<std::string> RuleEditor::Matches(const std::vector<RuleSample>& samples) const {
    const QString pattern = QString::fromStdString(Pattern).trimmed();
    std::vector<std::string> found;
    // Every text contains the empty string, so without this a blank pattern would report all the
    // samples.
    if (pattern.isEmpty()) return found;
    for (const RuleSample& sample : samples) {
        const QString text = QString::fromStdString(Field == 1 ? sample.Sender : sample.Subject);
        if (text.contains(pattern, Qt::CaseInsensitive)) found.push_back(sample.Subject);
    }
    return found;
}

}  // namespace tarnwick
