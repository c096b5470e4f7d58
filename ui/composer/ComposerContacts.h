#pragma once
// The contact rows the composer's recipient fields suggest from. They are kept in memory and read
// again from the profile store on the thread pool each time a field takes the focus (one read at a
// time, another one after it when asked meanwhile), so typing never waits on the store; a field that
// has the focus when new rows arrive takes its book from them. UI thread only.
#include <QObject>
#include <memory>
#include <vector>

#include "contacts/Person.h"
#include "mail/RecipientBook.h"

namespace tarnwick {

class WindowServices;

class ComposerContacts : public QObject {
    Q_OBJECT
public:
    explicit ComposerContacts(WindowServices& window);

    // Every usable address of the kept rows for a draft sent from account.
    std::vector<Recipient> Book(int account) const { return RecipientBook(persons_, addresses_, account); }
    const std::vector<Person>& Persons() const { return persons_; }
    // Reads the rows again (nothing without a bound store); the fields hear of the new rows.
    void Refresh();
    // Reads finished since the window was made.
    int Reads() const { return reads_; }

private:
    WindowServices& window_;
    std::vector<Person> persons_;
    // Their usable addresses, parsed with the read.
    std::vector<UsableAddress> addresses_;
    bool reading_ = false, again_ = false;
    int reads_ = 0;
};

}  // namespace tarnwick
