#include "layout/MessageRowModel.h"

#include "layout/MailFieldConverter.h"
#include "layout/MessageRowDelegate.h"

namespace tarnwick {

MessageRowModel::MessageRowModel(QWidget* list) : QStandardItemModel(list), list_(list) {}

namespace {

QStandardItem* RowItem(const Header& row, bool picked) {
    auto* item = new QStandardItem;
    item->setData(QVariant::fromValue(row), MessageRowDelegate::HeaderRole);
    item->setData(picked, MessageRowDelegate::PickedRole);
    item->setEditable(false);
    return item;
}

}  // namespace

void MessageRowModel::AppendRow(const Header& row, bool picked) { appendRow(RowItem(row, picked)); }

void MessageRowModel::SetRows(const std::vector<Header>& rows) {
    QList<QStandardItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (const Header& row : rows) items.append(RowItem(row, false));
    clear();
    invisibleRootItem()->appendRows(items);
}

QVariant MessageRowModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::AccessibleTextRole) return QStandardItemModel::data(index, role);
    QVariant language(MessageRowDelegate::WindowLanguage(list_));
    return MailFieldConverter::Shared().Convert({QStandardItemModel::data(index, MessageRowDelegate::HeaderRole), language},
                                                QStringLiteral("AccessibleName"));
}

}  // namespace tarnwick
