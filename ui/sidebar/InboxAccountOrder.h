#pragma once
// Reordering the accounts of the side bar by dragging their scope rows, and the offline-cache meters
// (one per account, in the side-bar order) while message bodies are stored for offline reading.
//
// A drag starts once the left mouse button, pressed on an account's scope button, has moved 5 units or
// more up or down; from then on "MailChoices" holds the pointer and the keyboard, a line marks where the
// row would land, Escape or a lost grab ends it without a change, and the release moves the account
// through `InboxSideBar::MoveMailbox`. Touch and pen presses never start one. UI thread only.
#include <QAbstractButton>
#include <QFrame>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "store/FilePart.h"

class QEvent;
class QObject;
class QWidget;

namespace tarnwick {

class InboxListeners;
class InboxSideBar;
class PagesView;
class WindowServices;

class InboxAccountOrder {
public:
    // Installs the drag's handlers on "MailChoices".
    InboxAccountOrder(WindowServices& window, PagesView& pages, InboxSideBar& sideBar, InboxListeners& listeners);
    InboxAccountOrder(const InboxAccountOrder&) = delete;
    InboxAccountOrder& operator=(const InboxAccountOrder&) = delete;
    ~InboxAccountOrder();

    // Makes an account's scope button start a reordering drag (account number 1..n).
    void EnableMailboxDrag(QAbstractButton* row, int account);
    // Works out where a row dropped at (x, y) of "MailChoices" would land and shows the line there.
    void IndicateDrop(int x, int y);
    // The place the dragged account would take (-1: none) and whether a drag runs.
    int DropPosition() const { return dropPosition_; }
    bool MailboxDragging() const;

    // Records an account's cache progress (account index) and shows it in its meter, made on first use.
    void UpdateCacheMeter(int account, const MailCacheProgress& progress);
    // Builds every meter again, in the current side-bar order.
    void RefreshCacheMeters();
    // The meter's texts: "1 234 / 5 678" with the culture's grouping, and "21 %" (the share, computed in
    // 64 bits and kept within 0 to 100) or "—" when there is nothing to store.
    static QString CacheCount(int language, const MailCacheProgress& progress);
    static QString CacheShare(const MailCacheProgress& progress);

private:
    WindowServices& window_;
    PagesView& pages_;
    InboxSideBar& sideBar_;
    InboxListeners& listeners_;
    bool Filter(QObject* watched, QEvent* event);
    bool RowEvent(QAbstractButton* row, int account, QEvent* event);
    bool ChoicesEvent(QEvent* event);
    void BeginDrag(QAbstractButton* row, int account, QPointF at);
    void FinishDrag(bool commit);
    void RemoveDropLine();

    std::unique_ptr<QObject> filter_;
    QPointer<QFrame> dropLine_;
    // The press that may become a drag: its button, account and position in "MailChoices".
    QPointer<QAbstractButton> pressed_;
    int pressedAccount_ = 0;
    QPointF pressAt_;
    int dropPosition_ = -1;
    QPointer<QWidget> draggedLine_;
    std::map<int, std::function<void(const MailCacheProgress&)>> meters_;
};

}  // namespace tarnwick
