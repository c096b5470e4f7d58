/*
 * Builds two linked pickers from one candidate list and reports a choice in either as a complete
 * new pair. The callbacks hold copies of the lists and of the pair they were built with, and
 * nothing here updates the pickers afterwards, so they match a new pair only once the caller
 * builds them again.
 */
#include "calendar/PairPickers.h"

#include <QComboBox>
#include <QLabel>

#include "shell/WindowServices.h"

namespace tarnwick {

std::vector<QWidget*> PairPickers(WindowServices& w, const std::vector<int>& candidates, int source, int target,
                                  const std::function<QString(int)>& name, const std::string& prefix,
                                  std::function<void(int source, int target)> choose) {
    std::vector<QWidget*> parts;
    parts.push_back(w.Txt(w.T("Depuis"), true, "Ink", 14));
    QStringList fromNames;
    // A source that is not among the candidates leaves the first one shown.
    int fromAt = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        fromNames << name(candidates[i]);
        if (candidates[i] == source) fromAt = static_cast<int>(i);
    }
    QComboBox* from = w.Pick(fromNames, fromAt, [candidates, source, target, choose](int i) {
        if (i < 0 || static_cast<std::size_t>(i) >= candidates.size()) return;
        // With source 1 and target 2, picking 2 reports (2, 1) and picking 3 reports (3, 2).
        const int chosen = candidates[static_cast<std::size_t>(i)];
        // The target taken as the source swaps the two.
        choose(chosen, chosen == target ? source : target);
    });
    from->setObjectName(QString::fromStdString(prefix + "From"));
    from->setAccessibleName(w.T("Depuis"));
    parts.push_back(from);
    parts.push_back(w.Txt(w.T("Vers"), true, "Ink", 14));
    // Leaving out the source shifts positions: for candidates 4, 7, 9 and source 7, position 1
    // means 9. The callback therefore indexes this list, not candidates.
    std::vector<int> targets;
    QStringList toNames;
    int toAt = 0;
    for (const int candidate : candidates) {
        if (candidate == source) continue;
        // Read before the push, the size is the position this target is about to take.
        if (candidate == target) toAt = static_cast<int>(targets.size());
        targets.push_back(candidate);
        toNames << name(candidate);
    }
    QComboBox* to = w.Pick(toNames, toAt, [targets, source, choose](int i) {
        if (i >= 0 && static_cast<std::size_t>(i) < targets.size()) choose(source, targets[static_cast<std::size_t>(i)]);
    });
    to->setObjectName(QString::fromStdString(prefix + "To"));
    to->setAccessibleName(w.T("Vers"));
    parts.push_back(to);
    return parts;
}

}  // namespace tarnwick
