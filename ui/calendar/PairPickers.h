#pragma once
// The "Depuis" and "Vers" pickers of the panels that take something from one account into another: the
// source picker offers every candidate, the target picker every candidate but the source, and picking
// the current target as the source swaps the two. UI thread only.
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace tarnwick {

class WindowServices;

// The two headings and the two pickers, in order; the pickers are named prefix + "From" and prefix + "To".
// choose runs with the new source and target.
std::vector<QWidget*> PairPickers(WindowServices& w, const std::vector<int>& candidates, int source, int target,
                                  const std::function<QString(int)>& name, const std::string& prefix,
                                  std::function<void(int source, int target)> choose);

}  // namespace tarnwick
