#pragma once
// The window's page numbers. They are stable: features, window tests and the "--view" option use them,
// so a feature that only names a page includes this and not the router.

namespace tarnwick {

namespace pages {
constexpr int kMenu = 0, kWelcome = 1, kProviders = 2, kConnection = 3, kCustomise = 4, kList = 11, kMessage = 12,
              kCompose = 13, kQuickSearch = 14, kAdvancedSearch = 15, kFolders = 16, kContacts = 17,
              kAccounts = 18, kAppearance = 19, kSignatures = 20, kRules = 21, kRuleDetail = 22, kAlerts = 23,
              kAdvanced = 24, kBackup = 25, kStatus = 26, kAbout = 27, kCloud = 28, kLocalDrafts = 29,
              kCalendar = 31, kMailFiles = 32, kMessageFiles = 33, kLocalArchives = 34;
}  // namespace pages

}  // namespace tarnwick
