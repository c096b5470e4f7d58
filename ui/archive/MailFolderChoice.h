#pragma once
// What the archive page keeps between the draws of a folder import: the Thunderbird folders found
// (ThunderbirdChoices), the last folder preview (FolderPreview), the files checked in it
// (PreviewChecked, the very entries of the preview, by identity) and the page of its list shown
// (PreviewPage, 10 files a page). No widgets: the page draws from it, tests drive it without a display.
// UI thread only.
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/LocalArchive.h"
#include "store/ThunderbirdSource.h"

namespace tarnwick {

class MailFolderChoice {
public:
    static constexpr int PageSize = 10;

    std::optional<std::vector<ThunderbirdSource>> ThunderbirdChoices;
    // Shared so that a drawn panel can tell whether the preview it shows is still this one.
    std::shared_ptr<const LocalMailFolder> FolderPreview;
    std::set<const LocalMailSource*> PreviewChecked;
    int PreviewPage = 0;

    // Back to the page's normal content.
    void Clear();
    // A fresh preview, nothing checked, on its first page.
    void Show(LocalMailFolder preview);

    bool AllChecked() const;
    // "Tout désélectionner" when all are checked, else "Tout sélectionner" (every page's files).
    void ToggleAll();
    void Check(const LocalMailSource& file, bool on);
    bool Checked(const LocalMailSource& file) const { return PreviewChecked.contains(&file); }
    // The files of the page shown.
    std::vector<const LocalMailSource*> PageFiles() const;
    bool HasPrevious() const { return PreviewPage > 0; }
    bool HasNext() const;
    // The checked files in the list's order (by name).
    std::vector<LocalMailSource> CheckedFiles() const;

    // "MBOX", "MSG" (an extension ".msg" in any case) or "EML".
    static std::string Kind(const LocalMailSource& file);
};

}  // namespace tarnwick
