#pragma once
// The items of the list `Rows`: each row holds its Header (MessageRowDelegate::HeaderRole) and whether it
// is marked (PickedRole), and announces the accessible name MailFieldConverter makes of the row and the
// window's language (field "AccessibleName"), so screen readers hear the same text in every language the
// window switches to.
#include <QPointer>
#include <QStandardItemModel>
#include <vector>

#include "store/Header.h"

namespace tarnwick {

class MessageRowModel : public QStandardItemModel {
public:
    // list: the list the rows are shown in; its window carries "UiLanguage".
    explicit MessageRowModel(QWidget* list);

    void AppendRow(const Header& row, bool picked = false);
    // Replaces every row at once (one insertion for the view to lay out, not one per row).
    void SetRows(const std::vector<Header>& rows);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QPointer<QWidget> list_;
};

}  // namespace tarnwick
