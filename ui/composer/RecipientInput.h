#pragma once
// One recipient field of the composer (To, Cc, Bcc): complete addresses become chips, the text being
// typed stays editable, and up to five suggestions from the book drop down below the field while
// typing. What the field shows goes to onChanged as one ", "-joined text. UI thread only.
#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "mail/RecipientText.h"

class QLineEdit;

namespace tarnwick {

class Builders;
class WrapLayout;

// One address of a contact offered as a suggestion.
struct Recipient {
    QString Name, Address;
    bool Star = false, SameAccount = false;
    // Display name, full name and organisation, joined by blanks.
    QString Search;
    bool operator==(const Recipient&) const = default;
};

// Containment and prefix tests ignoring case and accents.
QString FoldForSearch(const QString& text);
// The suggestions for query: not the query itself, none of excluded (lower-case addresses), matching on
// the address or the search words; prefix matches first, then favourites, then the sending account's,
// then by name; each address once, at most five.
std::vector<Recipient> RankSuggestions(const std::vector<Recipient>& book, const QString& query,
                                       const std::vector<QString>& excluded);

class RecipientInput : public QFrame {
    Q_OBJECT
public:
    // book: the contacts, asked once per focus period; others: the draft's other two recipient texts.
    RecipientInput(const Builders& ui, std::function<QString(std::string_view)> t, const QString& fieldName, const QString& text,
                   std::function<void(const QString&)> onChanged, const QString& placeholder,
                   std::function<std::vector<Recipient>()> book, std::function<std::vector<QString>()> others);
    ~RecipientInput() override;

    QString Combined() const;
    QLineEdit* Input() const { return input_; }
    const std::vector<Mailbox>& Chips() const { return chips_; }
    const std::vector<Recipient>& Suggestions() const { return suggestions_; }
    int Highlighted() const { return highlighted_; }
    QWidget* DropDown() const { return popup_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void AddChip(const Mailbox& mailbox, const QString& label = {});
    void RemoveChip(std::size_t index);
    bool Commit();
    void SetRest(const QString& text);
    void TextEdited();
    void ShowSuggestions();
    void Accept(int index);
    void Close();
    void Highlight(int index);
    void Report();
    const std::vector<Recipient>& Book();

    const Builders& ui_;
    std::function<QString(std::string_view)> t_;
    std::function<void(const QString&)> onChanged_;
    std::function<std::vector<Recipient>()> bookSource_;
    std::function<std::vector<QString>()> others_;
    QString placeholder_, lastText_;
    std::optional<QString> rest_;
    std::optional<std::vector<Recipient>> book_;
    std::vector<Mailbox> chips_;
    std::vector<QWidget*> chipWidgets_;
    std::vector<Recipient> suggestions_;
    std::vector<QWidget*> rows_;
    int highlighted_ = 0;
    QWidget* panel_ = nullptr;
    WrapLayout* wrap_ = nullptr;
    QLineEdit* input_ = nullptr;
    QPointer<QFrame> popup_;
};

}  // namespace tarnwick
