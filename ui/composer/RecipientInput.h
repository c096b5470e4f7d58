#pragma once
// One recipient field of the composer (To, Cc, Bcc): complete addresses become chips, the text being
// typed stays editable, and up to five suggestions from the book drop down below the field while
// typing. What the field shows goes to onChanged as one ", "-joined text. UI thread only.
#include <QFrame>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/RecipientBook.h"
#include "mail/RecipientText.h"

class QLineEdit;

namespace tarnwick {

class Builders;
class WrapLayout;

class RecipientInput : public QFrame {
    Q_OBJECT
public:
    struct Sources {
        // The contacts, asked once per focus period.
        std::function<std::vector<Recipient>()> book;
        // The draft's other two recipient texts: their addresses are not suggested.
        std::function<std::vector<QString>()> others;
        // The culture suggestions are matched and ordered in ("fr-CH", ...).
        std::string culture;
    };
    RecipientInput(const Builders& ui, std::function<QString(std::string_view)> t, const QString& fieldName, const QString& text,
                   std::function<void(const QString&)> onChanged, const QString& placeholder, Sources sources);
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
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void AddChip(const Mailbox& mailbox, const QString& label = {});
    void RemoveChip(std::size_t index);
    bool Commit();
    void SetRest(const QString& text);
    void TextEdited();
    void ShowSuggestions();
    void Accept(int index);
    void Close();
    // Sizes the drop-down to the frame and puts it 3 below it.
    void Place();
    void Highlight(int index);
    void Report();
    const std::vector<Recipient>& Book();

    const Builders& ui_;
    std::function<QString(std::string_view)> t_;
    std::function<void(const QString&)> onChanged_;
    Sources sources_;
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
