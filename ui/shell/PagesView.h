#pragma once
// What the features use of the window's router pages: the router's rules (the page on show, the reading
// state, the drawer), a page's title row, the account choice of the per-account settings pages and an
// account's dot, the token of the page being drawn, the account those pages show and the drafts kept on
// this device. The router pages (`InboxPages`) are it; a feature that takes this view instead of them is
// not rebuilt when the pages' own builders and hooks change. UI thread only.
#include <QString>
#include <functional>
#include <stop_token>
#include <vector>

class QWidget;

namespace tarnwick {

class PageRouter;

// A draft kept on this device only, as the local drafts page lists it.
struct LocalDraftRow {
    QString Subject, Address;
    int Id = 0;
};

class PagesView {
public:
    virtual ~PagesView() = default;

    virtual PageRouter& Router() = 0;
    virtual const PageRouter& Router() const = 0;
    virtual QWidget* Title(const QString& heading, const QString& subtitle) = 0;
    virtual QWidget* AccountChoice() = 0;
    virtual QWidget* Dot(int account) = 0;
    // A page builder that loads content asynchronously takes this token; the next drawing cancels it.
    virtual std::stop_token RenderToken() = 0;

    // The account the per-account settings pages show: 1 at construction, 0 once a store is bound.
    int settingsAccount = 1;
    // The drafts kept only on this device.
    std::function<std::vector<LocalDraftRow>()> localDrafts;

protected:
    PagesView() = default;
    PagesView(const PagesView&) = delete;
    PagesView& operator=(const PagesView&) = delete;
};

}  // namespace tarnwick
