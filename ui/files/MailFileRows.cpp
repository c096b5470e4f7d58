/*
 * Builds the widgets of one file row from a MailFile, whose optional Part, Source.Real and
 * Source.Mailbox decide how much can be shown. Row gathers the name, sender, subject, address and
 * date, passes each line of text through OneLine, and lays the result out with the WindowServices
 * factories. Nothing is kept between calls, so a changed file needs a new row, which Replace can
 * swap into a holder.
 */
#include "files/MailFileRows.h"

#include <QLabel>
#include <QLayout>
#include <array>
#include <chrono>
#include <ctime>

#include "layout/EmptyLayout.h"
#include "layout/TextBlock.h"
#include "shell/WindowServices.h"
#include "store/MailTexts.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

// The prefix is compared without regard to case, so "IMAGE/PNG" counts. A type such as "image" (5
// characters against 6) is turned away before type[i] could run past its end.
bool Image(const MailFile& file) {
    if (!file.Part) return false;
    const std::string& type = file.Part->MediaType;
    static constexpr std::string_view kImage = "image/";
    if (type.size() < kImage.size()) return false;
    for (std::size_t i = 0; i < kImage.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(type[i]))) != kImage[i]) return false;
    return true;
}

// The message's date in local time, in the short date pattern of the window's language.
std::string Date(const MailFile& file, int language) {
    if (!file.Source.Real) return {};
    const auto stamp = static_cast<time_t>(file.Source.Real->Date);
    tm when{};
    if (::localtime_r(&stamp, &when) == nullptr) return {};
    // The zone's offset is added before the conversion to milliseconds: 23:30 UTC at an offset of
    // 3600 s becomes 00:30 of the next day, and that day is the one shown.
    const LocalTime local{std::chrono::milliseconds(static_cast<std::int64_t>(stamp + when.tm_gmtoff) * 1000)};
    const std::array<FormatArg, 1> args{FormatArg(local)};
    return Compose("{0:d}", args, language);
}

}  // namespace

QLabel* MailFileRows::OneLine(WindowServices& w, const QString& text, QFont::Weight weight, std::string_view color,
                              int size) {
    QString flat = text;
    // The pair goes first: "a\r\nb" gives one blank, where replacing \r and \n singly would give
    // two.
    flat.replace(QLatin1String("\r\n"), QLatin1String(" "));
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    auto* label = new TextBlock;
    label->setText(flat);
    // Subjects and file names come from mail; as plain text, markup in them is shown by the label
    // as typed.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->SetEllipsis(true);
    label->setToolTip(flat);
    QFont f = label->font();
    f.setPixelSize(size);
    f.setWeight(weight);
    label->setFont(f);
    label->setMinimumWidth(0);
    // The layout ignores the text's own width, so a long name is cut instead of widening the row.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setStyleSheet("color: " + w.Paint(color).name(QColor::HexArgb) + "; background: transparent;");
    return label;
}

// holder must already have a layout. A null child leaves it empty.
void MailFileRows::Replace(QWidget* holder, QWidget* child) {
    EmptyLayout(holder->layout());
    if (!child) return;
    holder->layout()->addWidget(child);
    // Shown now rather than from the layout's posted show, so the page is whole once it returns.
    child->show();
}

QString MailFileRows::Name(WindowServices& w, const MailFile& file) {
    if (file.Part) return QString::fromStdString(file.Part->Name);
    return w.T(file.Local ? "Pièce jointe locale" : "Nom disponible après la relève");
}

QWidget* MailFileRows::Row(WindowServices& w, const MailFile& file, QWidget* actions) {
    const int language = w.Language();
    QWidget* badge = w.Badge(Image(file) ? "image" : "file");
    const QString location = w.T(file.Local ? "Sur cet appareil" : "Serveur");
    badge->setToolTip(location);
    QLabel* name = OneLine(w, Name(w, file), QFont::Bold, "Ink", 15);
    name->setObjectName("FileName");
    const QString about = QString::fromStdString(MailField(file.Source, language, "Sender") + " · " +
                                                 MailField(file.Source, language, "Subject"));
    const std::string address = file.Source.Mailbox ? file.Source.Mailbox->Address : std::string();
    const QString where = QString::fromStdString(address + "  ·  " + Date(file, language));
    QWidget* lines = w.Stack({name, OneLine(w, about, QFont::Normal, "Muted", 13),
                              OneLine(w, where, QFont::Normal, "Muted", 12)},
                             3);
    std::vector<QWidget*> trailing;
    // On a phone the location is left to the badge's tooltip.
    if (!w.phone()) trailing.push_back(w.Txt(location, false, "Muted", 12));
    trailing.push_back(actions);
    QWidget* row = w.Columns("Auto,*,Auto", {w.Mid(badge), lines, w.Line(std::move(trailing), 12)}, 12);
    row->setObjectName("FileRow");
    auto* padded = w.Space(row, 12, 11);
    return padded;
}

}  // namespace tarnwick
