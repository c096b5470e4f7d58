#pragma once
// The two search pages over the messages kept on this device: the quick search of narrow windows
// (page 14) and the advanced search (page 15) with filters for account, period, sender and
// attachments. Both search the inboxes as the user types, after a pause of 120 ms, show at most 50
// results in a card, and open a tapped result in the mail view with the results as the list. Only
// the newest run shows its answer: a running store query is never cancelled, its answer is dropped.
// The filters stay while the pages are left; binding the window to a profile clears the text, the
// sender and the account. UI thread only; the store query runs on the thread pool.
#include <QString>
#include <string>
#include <vector>

#include "store/Header.h"

class QWidget;

namespace tarnwick {

class ListView;
class InboxReader;
class InboxStart;
class PagesView;
class WindowServices;

class InboxSearchPages {
public:
    static constexpr int kPauseMs = 120;
    // Days before now of each period (0: no limit), indexed by the period picker.
    static constexpr int kPeriodDays[] = {0, 1, 7, 30};

    InboxSearchPages(WindowServices& window, PagesView& pages, InboxStart& start, ListView& list, InboxReader& reader);
    InboxSearchPages(const InboxSearchPages&) = delete;
    InboxSearchPages& operator=(const InboxSearchPages&) = delete;
    ~InboxSearchPages();

    // A profile bound anew starts its searches over (the period and the attachment filter stay).
    void StartOver();
    // Pages 15 and 16 (the window hands them to the router).
    QWidget* QuickSearch();
    QWidget* AdvancedSearch();
    QWidget* SearchForm(bool advanced);
    // Runs the search with the current filters and fills the results area.
    void Results(QWidget* container, bool advanced);
    // Opens a result in the mail view, the results taking the list's place.
    void OpenResult(const std::vector<Header>& results, int index);

    std::string SearchText() const;
    void SetSearchText(const std::string& text);
    std::string searchSender;
    int searchAccount = 0, searchPeriod = 0;
    bool searchAttached = false;
    int SearchGeneration() const { return generation_; }
    // Store queries run so far (each run that outlived its pause).
    int SearchQueries() const { return queries_; }

private:
    WindowServices& window_;
    PagesView& pages_;
    InboxStart& start_;
    ListView& list_;
    InboxReader& reader_;
    QWidget* ResultRow(const std::vector<Header>& results, int index);

    int generation_ = 0, queries_ = 0;
};

}  // namespace tarnwick
