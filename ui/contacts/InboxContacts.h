#pragma once
// The contacts page (page 17): one list of the local contacts and every account book's cards, with the
// search box, the four filter tabs, the A–Z / Z–A order, a refresh of the books on show and multiple
// selection by Ctrl/Shift-click on the avatars; and the contacts half of the organizer side menu, which
// chooses the book. An owned feature: the window hands out its view (`ContactsView`) as `Contacts()`.
//
// The window's one person list lives in the organizer services (the account rows come from their
// refresh); this feature adds the local rows and "Moi" when the window binds a store. The list is a
// model over indexes into that list, rebuilt by the Filter step, so a keystroke over 20,000 rows costs
// one search and one sort, never widgets. The right pane shows the empty state or the selection's count
// until the details, the editor and the selection summary arrive. UI thread only.
#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calendar/CalendarFile.h"
#include "contacts/Person.h"
#include "shell/ContactsView.h"
#include "store/ContactTrash.h"

class QMouseEvent;

namespace tarnwick {

class Builders;
class ContactEditor;
class ContactPhotos;
class JobsView;
class OrganizerView;
class PeopleModel;
class WindowServices;

struct ContactsFeatures {
    OrganizerView& services;
    std::function<void(bool open)> setDrawerOpen;
    std::function<void()> layoutPanels;
    // The side bar stays beside the content (no drawer button needed).
    std::function<bool()> fixedSidebar;
    // The mail list column's width in pixels.
    std::function<double()> mailListWidth;
    // The window's jobs (the contact save marks itself there); none in pages without jobs.
    JobsView* jobs = nullptr;
};

class InboxContacts : public QObject, public ContactsView {
    Q_OBJECT
public:
    InboxContacts(WindowServices& window, ContactsFeatures features);
    ~InboxContacts() override;

    QWidget* ContactsPage();
    QWidget* OrganizerNavigation();
    void RebuildNavigation();

    std::vector<Person>& People() override;
    void BindLive() override;
    // Replaces the list's rows of this device with the store's local contacts as they are now (after a
    // profile sync changed them), "Moi" first unless stored or removed; the books' rows stay. Reads the
    // store on the thread pool; done runs on the UI thread, also when the read failed or the store
    // changed meanwhile (the rows are left then).
    void RebuildLocalRows(std::function<void()> done);

    int SelectedPersonIndex() const override { return selection_.Get(People()); }
    void SetSelectedPersonIndex(int index) override { selection_.Set(People(), index); }

    // The width of the list column: 2* of 5 when the window is narrow, else the mail list's width.
    int ContactListWidth(int available) const;

    // Every event the window knows, with its calendar: the local calendars' events (their own ids), then
    // each entry with an event of every account's calendar listing that is switched on and chosen (the
    // account index as the id). Read when called, in that order; nothing while no store is bound. The
    // store's failures pass through.
    void Calendars(const std::function<void(int calendar, const CalendarFile& event)>& each) const;

    void Refilter() override;
    void SelectAll(bool fromKey);
    void ChooseScope(int source, ContactFilter view) override;
    void Choose(bool on) override;
    // Leaves choosing mode; whether it was on.
    bool Escape();
    QLineEdit* SearchBox() const override { return search_; }

    ContactPhotos& Photos() { return *photos_; }
    // The round dot in the tint of a book (a colour key), and the button that opens the side menu's
    // drawer, which a page shows above itself unless the side bar stays beside it.
    QWidget* SourceDot(std::string_view tint) const;
    static QWidget* SourceDot(const Builders& builders, std::string_view tint);
    QWidget* DrawerButton();
    bool FixedSidebar() const { return features_.fixedSidebar && features_.fixedSidebar(); }
    ContactEditor& Editor() override { return *editor_; }

    std::vector<int> ListedRows() const override;
    bool Choosing() const override { return choosing_; }
    QListView* List() const override { return list_; }

private:
    const std::vector<Person>& People() const;
    // Drops the rows of this device and adds these, headed by "Moi" unless stored or removed (or, with
    // needsAccount, when the profile has no account to give it an address).
    void PutLocalRows(const std::vector<LocalContact>& local, bool meRemoved, bool needsAccount);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void SelectStep();
    bool PressOnList(QMouseEvent* press);
    void OpenContextMenu(const QPoint& at);
    QColor Tint(int source) const;
    std::vector<int> SelectedListRows() const;
    void SelectListRows(const std::vector<int>& rows);
    QWidget* FilterTabs();

    WindowServices& window_;
    ContactsFeatures features_;
    PersonSelection selection_;
    std::unique_ptr<ContactPhotos> photos_;
    std::unique_ptr<ContactEditor> editor_;
    const void* boundStore_ = nullptr;

    // Page state: new with every build of the page.
    QPointer<QListView> list_;
    PeopleModel* model_ = nullptr;
    QPointer<QLineEdit> search_;
    QPointer<QLabel> count_, selectedCount_;
    QPointer<QWidget> header_, selectionBar_, right_, filterRow_;
    QPointer<QAbstractButton> toggleAll_;
    // The books' tints, for the dots of the rows.
    std::map<int, QColor> tints_;
    bool choosing_ = false, guard_ = false;
    int anchor_ = -1;
};

}  // namespace tarnwick
