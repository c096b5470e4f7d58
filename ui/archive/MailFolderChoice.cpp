/*
 * Holds the state of one folder import as plain data whose parts change together. Show and Clear
 * replace the preview and reset the checks and the page with it, since the checks are addresses
 * inside that preview's file list. Without a preview the queries answer false or an empty list.
 */
#include "archive/MailFolderChoice.h"

#include <algorithm>

namespace tarnwick {

void MailFolderChoice::Clear() {
    ThunderbirdChoices.reset();
    FolderPreview.reset();
    PreviewChecked.clear();
    PreviewPage = 0;
}

void MailFolderChoice::Show(LocalMailFolder preview) {
    ThunderbirdChoices.reset();
    PreviewChecked.clear();
    PreviewPage = 0;
    FolderPreview = std::make_shared<const LocalMailFolder>(std::move(preview));
}

bool MailFolderChoice::AllChecked() const {
    // Comparing sizes is enough while the set holds only entries of this preview; an empty preview
    // counts as all checked.
    return FolderPreview && PreviewChecked.size() == FolderPreview->Files.size();
}

void MailFolderChoice::ToggleAll() {
    if (!FolderPreview) return;
    // Read before the clear: asked afterwards, a non-empty preview would never count as all
    // checked and could not be deselected.
    const bool all = AllChecked();
    PreviewChecked.clear();
    if (!all)
        for (const LocalMailSource& file : FolderPreview->Files) PreviewChecked.insert(&file);
}

void MailFolderChoice::Check(const LocalMailSource& file, bool on) {
    if (on) {
        PreviewChecked.insert(&file);
    } else {
        PreviewChecked.erase(&file);
    }
}

std::vector<const LocalMailSource*> MailFolderChoice::PageFiles() const {
    std::vector<const LocalMailSource*> out;
    if (!FolderPreview) return out;
    // With 25 files, page 2 starts at 20 and gives the five entries 20 to 24.
    const std::size_t first = static_cast<std::size_t>(PreviewPage) * PageSize;
    for (std::size_t i = first; i < FolderPreview->Files.size() && i < first + PageSize; ++i)
        out.push_back(&FolderPreview->Files[i]);
    return out;
}

bool MailFolderChoice::HasNext() const {
    // With 20 files, page 1 gives 20 < 20, so no empty third page is offered.
    return FolderPreview && static_cast<std::size_t>(PageSize) * (PreviewPage + 1) < FolderPreview->Files.size();
}

std::vector<LocalMailSource> MailFolderChoice::CheckedFiles() const {
    std::vector<LocalMailSource> out;
    if (!FolderPreview) return out;
    for (const LocalMailSource& file : FolderPreview->Files)
        if (Checked(file)) out.push_back(file);
    return out;
}

std::string MailFolderChoice::Kind(const LocalMailSource& file) {
    if (file.Mbox()) return "MBOX";
    std::string extension = file.File().extension().string();
    // ASCII only: the window's locale (setlocale by Qt) must not change which files are notes.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension == ".msg" ? "MSG" : "EML";
}

}  // namespace tarnwick
