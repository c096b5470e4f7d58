#pragma once
// The page router of the main window: `Go` changes the page, `Draw` rebuilds the centre pane ("Screen")
// for it, `BackPage` steps back; the settings and tools pages sit in the two-column `Workspace` with its
// menus. The rules themselves are PageRouter's (no widgets); this
// feature applies them to the skeleton. Pages whose builders belong to features still to come show a
// placeholder with the page's title, so every route works and keeps its number and cleanup rule.
// UI thread only.
#include <QString>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "shell/PageRouter.h"
#include "shell/PagesView.h"

class QWidget;

namespace tarnwick {

class WindowServices;

// What the pages need of features made after them (the window sets them to those features).
struct PagesFeatures {
    // The composer sits beside the list (where the page goes in the window's grid).
    std::function<bool()> composerInline;
    // The side bar shows the sections of the page (the accounts on the contacts and calendar pages).
    std::function<void()> showSideBarSections;
    // The column handles follow the page just drawn.
    std::function<void()> updateColumnHandles;
};

class InboxPages : public PagesView {
public:
    // Gives the router its own hooks; the window adds those of the other features.
    InboxPages(WindowServices& window, PagesFeatures features);

    void Go(int page);
    void BackPage();
    void Draw();
    QWidget* Workspace();
    static const std::vector<MenuEntry>& Prefs() { return PageRouter::Prefs(); }
    static const std::vector<MenuEntry>& Tools() { return PageRouter::Tools(); }
    QWidget* Links(const std::vector<MenuEntry>& entries);
    QWidget* Title(const QString& heading, const QString& subtitle) override;
    QWidget* AccountChoice() override;
    QWidget* Dot(int account) override;

    PageRouter& Router() override { return router_; }
    const PageRouter& Router() const override { return router_; }
    // Whether the window had the phone width at the last Draw: the panel layout redraws the page when
    // the width crosses it, so the workspace changes between its two forms.
    bool PhoneAtLastDraw() const { return phoneAtLastDraw_; }
    // A page builder that loads content asynchronously takes this token; Draw cancels it.
    std::stop_token RenderToken() override { return router_.NewRender(); }

    // The account the settings pages show (`settingsAccount`) and the drafts kept only on this device
    // (`localDrafts`) are the view's.
    // Profile conflicts waiting for review (the cloud entry shows their number).
    std::function<int()> profileConflicts;
    // How a draft kept only on this device is reopened (the composer's).
    std::function<void(int)> reopenDraft;
    // Builders of pages that other features provide, by page number; a page without one shows its
    // placeholder.
    std::function<QWidget*(int page)> pageBuilder;

private:
    QWidget* Content(int page);
    QWidget* WorkspaceContent(int page);
    QWidget* Placeholder(int page);
    QWidget* LocalDraftsPage();
    void PlaceScreen(int page);
    void MarkModules();

    WindowServices& w_;
    PagesFeatures features_;
    PageRouter router_;
    bool phoneAtLastDraw_ = false;
};

}  // namespace tarnwick
