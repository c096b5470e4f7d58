#pragma once
// What the features and the window's tests use of the message list: the open message, the rows shown,
// the folder slot, tab and query they were loaded for, the loads (running, counted, timed) and the few
// moves that change them. The message list (`InboxList`) is it; a source that takes this view instead of
// the list is not rebuilt when the list's hooks, cursors or model change. UI thread only.
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "store/FolderSlot.h"
#include "store/Header.h"
#include "store/ListCursor.h"

namespace tarnwick {

class ListView {
public:
    using Done = std::function<void()>;
    // The rows of one page.
    static constexpr int kPageSize = 50;

    virtual ~ListView() = default;

    // Loads the page of the current cursor (first: from the first page again; keep: the open message
    // stays when its row is still there); `done` runs once the page is shown or thrown away.
    virtual void LoadPage(bool first, bool keep, Done done = {}) = 0;
    // Switches to a folder slot, a tab and an account chooser index, then loads the first page.
    virtual void Navigate(FolderSlot view, ListTab tab, int scope, Done done = {}) = 0;
    // The list search: the trimmed text becomes the list's query, from the first page.
    virtual void SearchList(const QString& text, Done done = {}) = 0;
    // Opens the next (+1) or previous (-1) row of the open message's expanded conversation.
    virtual void StepConversation(int delta) = 0;
    // Closes the reader that took the list's place and puts the focus on the rows.
    virtual void ReturnToList() = 0;
    // Opens a row in the reader and keeps it as the open message.
    virtual void Show(const std::optional<Header>& row) = 0;
    // The rows of a search page take the list's place, row `index` selected.
    virtual void ShowResults(const std::vector<Header>& rows, int index, const QString& query) = 0;

    virtual FolderSlot MailView() const = 0;
    virtual ListTab MailTab() const = 0;
    virtual const QString& CurrentQuery() const = 0;
    // The number of the page shown, from 1.
    virtual int PageNumber() const = 0;
    virtual int ExpandedHead() const = 0;
    virtual int LoadGeneration() const = 0;
    virtual const std::optional<Header>& ReaderMessage() const = 0;
    // The rows shown, in the list's order.
    virtual std::vector<Header> ShownRows() const = 0;
    // Whether a load is running.
    virtual bool Loading() const = 0;
    // How long the store took to answer the last load, in milliseconds.
    virtual double LastQueryMs() const = 0;

protected:
    ListView() = default;
    ListView(const ListView&) = delete;
    ListView& operator=(const ListView&) = delete;
};

}  // namespace tarnwick
