#pragma once
// The widget a key event came from. Qt hands a key that a widget ignores on to its parents, one after
// the other, and the application's event filters see it again for each: a filter that took the parent
// for the source would act on a key the focused text box had already used (Enter in the search field
// would reply to the open message). The source stays the widget that had the event first.
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace tarnwick {

class KeySource {
public:
    QWidget* Of(const QEvent* event, QWidget* target) {
        if (event == event_ && source_ && (target == source_ || target->isAncestorOf(source_))) return source_;
        event_ = event;
        source_ = target;
        return target;
    }

private:
    const QEvent* event_ = nullptr;
    QPointer<QWidget> source_;
};

}  // namespace tarnwick
