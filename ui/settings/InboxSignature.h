#pragma once
// The signature page of the settings (page 20) for the account chosen in its account picker, and the
// signature setting of every account in memory, which the composer turns into the block of a new
// message or a reply. Typing is saved and the HTML preview drawn 300 ms after the last key; leaving
// the page saves at once. The HTML preview is a private web view that loads nothing and follows no
// link, under a policy that allows only inline styles and data: images. UI thread only.
#include <QPointer>
#include <QString>
#include <QTimer>
#include <map>
#include <optional>
#include <string>

#include "store/SignatureSettings.h"

class QLabel;
class QPlainTextEdit;
class QWidget;
class QWebEngineView;

namespace tarnwick {

class InboxAppearance;
class PagesView;
class WindowServices;

class InboxSignature {
public:
    InboxSignature(WindowServices& window, PagesView& pages, InboxAppearance& appearance);
    InboxSignature(const InboxSignature&) = delete;
    InboxSignature& operator=(const InboxSignature&) = delete;

    // Page 20 (the router asks the window for it).
    QWidget* Signature();
    // The account's setting as it stands in memory (the defaults before it is loaded).
    SignatureSettings SignatureOf(int account) const;
    // Reads every account's setting on the thread pool (run when the window binds to its store).
    void LoadSignatures();

    // The text a preview of the HTML version loads: the prepared fragment in a sandboxed frame under
    // the page's content security policy. InvalidDataException when the fragment cannot be prepared.
    static QString PreviewPage(const std::string& html);

    // The status line under the editor and whether a change waits to be saved (tests read them).
    QString SignatureStatus() const;
    bool SignatureUnsaved() const { return unsaved_.has_value(); }

private:
    WindowServices& window_;
    PagesView& pages_;
    InboxAppearance& appearance_;
    int SignatureAccount() const;
    SignatureSettings& Editing();
    void SignatureTextChanged();
    void FormatSelection(const QString& open, const QString& close, const QString& placeholder);
    void SwitchSignatureMode(int part);
    void MarkUnsaved();
    void SaveSignature();
    void RenderSignature();
    void SetSignatureStatus(const QString& french);

    std::map<int, SignatureSettings> signatures_;
    // The page being shown: its mode, the last text seen, and its parts (gone with the page).
    bool htmlMode_ = false;
    // The account of the page, and the account whose change waits to be saved.
    int pageAccount_ = 0;
    std::optional<int> unsaved_;
    int changes_ = 0;  // counts the changes, so a save that ran meanwhile keeps the mark
    QString lastText_;
    QString statusFrench_;
    QPointer<QPlainTextEdit> editor_;
    QPointer<QLabel> status_;
    QPointer<QWidget> previewArea_;
    QPointer<QWebEngineView> web_;
    QPointer<QWidget> webFrame_;
    // Declared last: connections that take it as their context end before the members above go.
    QTimer pause_;
};

}  // namespace tarnwick
