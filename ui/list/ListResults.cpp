// The results of a search page shown as the list.
#include <QListView>
#include <algorithm>
#include <utility>

#include "layout/MessageRowModel.h"
#include "layout/Skeleton.h"
#include "list/InboxList.h"
#include "shell/WindowServices.h"

namespace tarnwick {

void InboxList::ShowResults(const std::vector<Header>& rows, int index, const QString& query) {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    // A load that answers later would put the folder back over the results.
    shown_ = ++generation_;
    for (const Done& caller : std::exchange(overtaken_, {}))
        if (caller) caller();
    mailView_ = FolderSlot::Inbox;
    mailTab_ = ListTab::All;
    query_ = query.trimmed();
    pages_.Restart();
    expandedHead_ = 0;
    QWidget* top = w.Surface().window();
    top->setProperty("SearchHighlight", query_);
    if (QWidget* host = ui.Root()) host->setProperty("SearchHighlight", query_);
    if (listHooks.ClearMarked) listHooks.ClearMarked();
    adjusting_ = true;
    model_->SetRows(rows);
    SelectRow(rows.empty() ? -1 : std::clamp(index, 0, static_cast<int>(rows.size()) - 1));
    adjusting_ = false;
    MarkActive();
    if (auto* list = ui.Part<QListView>("Rows")) list->viewport()->update();
}

}  // namespace tarnwick
