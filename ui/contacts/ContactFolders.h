#pragma once
// The choice of the Microsoft contact folders this device follows besides an account's main book: the
// folders Graph reports now, with every stored folder it no longer reports ("Indisponible", still checked,
// kept unless the user unchecks it), one check box each. "Enregistrer" stores the choice, drops the
// contacts of the folders left from the cached book at once and syncs the book, which brings those of the
// new ones. Opened from the account's card of the synchronisation choices.
//
// At most one dialog per account (`FolderDialogs`, from the request to its end on every path). The choice
// is refused while a contact or event is saved, a contact editor is open, a job runs or the book is busy,
// and also when the stored list changed while the dialog was open (another window or device): the check
// and the write run in one step on the thread pool. Every answer is used only while the store, the
// account's credentials and its book's service state are those the dialog started from. The listing's
// 90 s limit runs on the organizer services' timer, so tests fire it. UI thread only.
#include <QDialog>
#include <exception>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/DavEntry.h"

class QCheckBox;

namespace tarnwick {

class InboxContacts;
class InboxServices;
class JobsView;
class WindowServices;
struct AccountSecret;
struct Profile;

struct FolderRow {
    MicrosoftContactFolder Folder;
    // Stored, and no longer reported by the server.
    bool Unavailable = false;
};

class ContactFolderDialog : public QDialog {
public:
    ContactFolderDialog(WindowServices& window, const std::string& address, const std::vector<FolderRow>& rows,
                        std::set<std::string> selected, QWidget* parent);
    // The ids of the boxes on.
    const std::set<std::string>& Selected() const { return selected_; }
    const std::vector<QCheckBox*>& Boxes() const { return boxes_; }

private:
    std::set<std::string> selected_;
    std::vector<QCheckBox*> boxes_;
};

class ContactFolders {
public:
    ContactFolders(WindowServices& window, InboxServices& services, JobsView& jobs, InboxContacts& contacts);
    ContactFolders(const ContactFolders&) = delete;
    ContactFolders& operator=(const ContactFolders&) = delete;

    // Runs to its end by itself; done (for tests) once it has, on every path.
    void ChooseContactFolders(int account, std::function<void()> done = {});

    // The server's folders and the stored ones it lacks, by name in the culture ignoring case; on equal
    // names the server's come first, in its order.
    static std::vector<FolderRow> Rows(const std::vector<MicrosoftContactFolder>& server,
                                       const std::vector<MicrosoftContactFolder>& stored, std::string_view culture);

    // Accounts whose dialog is open or loading.
    std::set<int> FolderDialogs;
    // The account's folders at every depth (replaced by tests): the Graph client.
    std::function<std::vector<MicrosoftContactFolder>(const Profile&, const AccountSecret&, std::stop_token)> listFolders;
    // Shows the dialog modally; whether it closed with "Enregistrer" (tests answer it themselves).
    std::function<bool(ContactFolderDialog&)> runDialog;

private:
    bool Busy(int account) const;

    WindowServices& window_;
    InboxServices& services_;
    JobsView& jobs_;
    InboxContacts& contacts_;
};

}  // namespace tarnwick
