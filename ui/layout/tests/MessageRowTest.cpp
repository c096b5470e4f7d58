// The message row: the converter's field texts, the highlighted runs and where the row's parts go.
#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QListView>
#include <QMainWindow>
#include <QPainter>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <memory>

#include "layout/HighlightRuns.h"
#include "layout/MailFieldConverter.h"
#include "layout/MessageRowDelegate.h"
#include "layout/MessageRowModel.h"
#include "layout/Skeleton.h"
#include "layout/WidgetStyler.h"
#include "store/MailTexts.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

QString Convert(const QVariantList& values, const QVariant& parameter = {}) {
    return MailFieldConverter::Shared().Convert(values, parameter);
}

Header Sample(int id, int account = 0) {
    Header h;
    h.Account = account;
    h.Id = id;
    return h;
}

TEST(MailFieldConverterTest, AnythingButAHeaderAndALanguageGivesNothing) {
    Header row = Sample(10000, 2);
    row.Sender = "Anne";
    EXPECT_EQ(Convert({QVariant::fromValue(row), QVariant(0)}, QStringLiteral("Sender")), QStringLiteral("Anne"));
    EXPECT_EQ(Convert({QVariant(), QVariant(0)}, QStringLiteral("Sender")), QString());
    EXPECT_EQ(Convert({QVariant(QStringLiteral("Anne")), QVariant(0)}, QStringLiteral("Sender")), QString());
    EXPECT_EQ(Convert({QVariant::fromValue(row), QVariant(QStringLiteral("0"))}, QStringLiteral("Sender")), QString());
    EXPECT_EQ(Convert({QVariant::fromValue(row)}, QStringLiteral("Sender")), QString());
    EXPECT_EQ(Convert({QVariant::fromValue(row), QVariant(0), QVariant(0)}, QStringLiteral("Sender")), QString());
    // No field (or a field that is not text) is the list time.
    EXPECT_EQ(Convert({QVariant::fromValue(row), QVariant(0)}), QStringLiteral("09:51"));
    EXPECT_EQ(Convert({QVariant::fromValue(row), QVariant(0)}, QVariant(7)), QStringLiteral("09:51"));
}

TEST(MailFieldConverterTest, PlaceholdersAndTimesFollowTheLanguage) {
    Header inbox = Sample(9990);
    Header sent = inbox;
    sent.Folder = FolderSlot::Sent;
    Header drafts = inbox;
    drafts.Folder = FolderSlot::Drafts;
    auto field = [](const Header& h, int language, const char* f) {
        return Convert({QVariant::fromValue(h), QVariant(language)}, f ? QVariant(QString::fromLatin1(f)) : QVariant());
    };
    EXPECT_EQ(field(inbox, 0, "Sender"), QStringLiteral("Expéditeur inconnu"));
    EXPECT_EQ(field(sent, 0, "Sender"), QStringLiteral("Sans destinataire"));
    EXPECT_EQ(field(drafts, 0, "Sender"), QStringLiteral("Sans destinataire"));
    EXPECT_EQ(field(sent, 1, "Sender"), QString::fromStdString(T(1, "Sans destinataire")));
    EXPECT_EQ(field(inbox, 0, "Subject"), QStringLiteral("(Sans objet)"));
    EXPECT_EQ(field(inbox, 3, "Subject"), QString::fromStdString(T(3, "(Sans objet)")));
    // Sample rows 9981 to 9999 are yesterday's: the fallback word in the row's language.
    EXPECT_EQ(field(inbox, 0, nullptr), QStringLiteral("Hier"));
    EXPECT_EQ(field(inbox, 1, nullptr), QStringLiteral("Yesterday"));
    EXPECT_EQ(field(inbox, 1, "ReaderDate"), QStringLiteral("Yesterday"));

    Header today;
    today.Id = 5;
    today.Sender = "Anne";
    today.Real = MessageInfo{};
    today.Real->Date = QDateTime(QDate::currentDate(), QTime(8, 5)).toSecsSinceEpoch();
    EXPECT_EQ(field(today, 0, "ReaderDate"), QStringLiteral("08:05"));

    Header head = Sample(10000);
    head.Sender = "Anne";
    head.Subject = "Sortie";
    head.Favorite = true;
    head.ConversationHead = 10000;
    head.ConversationSize = 3;
    head.OtherUnread = true;
    EXPECT_EQ(field(head, 0, "AccessibleName"),
              QStringLiteral("Non lu, Anne, Sortie, 10:42, Favori, Avec pièce jointe, 3 messages"));
}

TEST(HighlightRunsTest, OccurrencesAreMarkedWithoutOverlapOrAccentFolding) {
    struct Case {
        const char* text;
        const char* term;
        std::vector<std::pair<int, bool>> runs;  // start, match
    };
    const Case cases[] = {
        {"bonjour", "", {{0, false}}},
        {"bonjour", "xyz", {{0, false}}},
        {"aaaa", "aa", {{0, true}, {2, true}}},
        {"été", "ete", {{0, false}}},
        {"ETE et Ete", "ete", {{0, true}, {3, false}, {7, true}}},
        {"lac", "LAC", {{0, true}}},
        {"", "a", {}},
    };
    for (const auto& c : cases) {
        auto runs = HighlightRuns(QString::fromUtf8(c.text), QString::fromUtf8(c.term));
        std::vector<std::pair<int, bool>> got;
        for (const auto& r : runs) got.emplace_back(r.start, r.match);
        EXPECT_EQ(got, c.runs) << c.text << " / " << c.term;
    }
    auto formats = HighlightFormats(QStringLiteral("Le lac"), QStringLiteral("lac"));
    ASSERT_EQ(formats.size(), 1);
    EXPECT_EQ(formats[0].format.background().color().rgb(), qRgb(0xFF, 0xD7, 0x00));
}

class MessageRowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_.reset(BuildSkeletonWindow(ThemeVariant::Light, &skeleton_));
        rows_ = skeleton_->Part<QListView>("Rows");
    }
    MessageRowGeometry Geometry(const Header& row, bool picked = false) {
        MessageRowLook look = MessageRowDelegate::Look(rows_, row, false, false, picked, ThemeVariant::Light);
        return MessageRowDelegate::Arrange(row, look, QRect(0, 0, 380, 0), Skeleton::WindowFont(), 0);
    }
    std::unique_ptr<QMainWindow> window_;
    Skeleton* skeleton_ = nullptr;
    QListView* rows_ = nullptr;
};

TEST_F(MessageRowTest, PartsGoWhereTheTemplatePutsThem) {
    Header row = Sample(10000);
    MessageRowGeometry g = Geometry(row);
    EXPECT_EQ(g.row.left(), 3);  // inside the item's left bar
    EXPECT_EQ(g.avatar.size(), QSize(39, 39));
    EXPECT_EQ(g.sender.left() - g.row.left(), 17 + 39 + 12);
    EXPECT_EQ(g.avatar.top(), 15);  // row padding 0,15,19,15
    // Without avatars the text starts 29 from the row's left edge; marking brings the avatar back.
    WidgetStyler::SetClass(rows_, "noAvatar", true);
    EXPECT_EQ(Geometry(row).sender.left() - g.row.left(), 29);
    WidgetStyler::SetClass(rows_, "picking", true);
    EXPECT_EQ(Geometry(row).sender.left() - g.row.left(), 68);
    MessageRowLook picked = MessageRowDelegate::Look(rows_, row, true, false, true, ThemeVariant::Light);
    EXPECT_TRUE(picked.check);
    EXPECT_EQ(picked.itemBackground, Theme::Color("Selected", ThemeVariant::Light));
    MessageRowLook selectedOnly = MessageRowDelegate::Look(rows_, row, true, false, false, ThemeVariant::Light);
    EXPECT_FALSE(selectedOnly.check);
    EXPECT_EQ(selectedOnly.itemBackground.alpha(), 0);
    WidgetStyler::SetClass(rows_, "picking", false);
    WidgetStyler::SetClass(rows_, "noAvatar", false);

    WidgetStyler::SetClass(rows_, "compact", true);
    EXPECT_EQ(Geometry(row).avatar.top(), 5);
    WidgetStyler::SetClass(rows_, "compact", false);
    WidgetStyler::SetClass(rows_, "hideAccountBadge", true);
    WidgetStyler::SetClass(rows_, "noPreview", true);
    MessageRowGeometry bare = Geometry(row);
    EXPECT_TRUE(bare.badge.isEmpty());
    EXPECT_TRUE(bare.preview.isEmpty());
    EXPECT_LT(bare.height, g.height);
}

TEST_F(MessageRowTest, ConversationsShowTheirCountAndReplies) {
    Header head = Sample(10000);
    head.ConversationHead = 10000;
    head.ConversationSize = 3;
    head.OtherUnread = true;
    MessageRowGeometry g = Geometry(head);
    EXPECT_FALSE(g.count.isEmpty());
    EXPECT_EQ(g.count.height(), 19);
    MessageRowLook look = MessageRowDelegate::Look(rows_, head, false, false, false, ThemeVariant::Light);
    EXPECT_EQ(look.senderWeight, 700);  // the unread elsewhere in the thread shows on the collapsed head

    Header reply = head;
    reply.Id = 9999;
    reply.Expanded = true;
    MessageRowGeometry r = Geometry(reply);
    EXPECT_TRUE(r.count.isEmpty());
    EXPECT_EQ(r.row.left(), 3 + 22);
    MessageRowLook replyLook = MessageRowDelegate::Look(rows_, reply, false, false, false, ThemeVariant::Light);
    EXPECT_EQ(replyLook.rowBorder.left(), 2);
    EXPECT_EQ(replyLook.rowBorderColor, Theme::Color("Active", ThemeVariant::Light));
    EXPECT_EQ(replyLook.senderWeight, 400);

    Header single = Sample(10000);
    EXPECT_TRUE(Geometry(single).count.isEmpty());
}

TEST_F(MessageRowTest, ItemsAnnounceTheRowInTheWindowsLanguage) {
    auto* model = new MessageRowModel(rows_);
    Header row = Sample(10000);
    row.Sender = "Claire";
    row.Subject = "Sortie";
    row.Unread = true;
    model->AppendRow(row);
    rows_->setModel(model);
    QModelIndex first = model->index(0, 0);
    EXPECT_EQ(model->data(first, Qt::AccessibleTextRole).toString(), QString::fromStdString(MessageName(row, 0)));
    skeleton_->SetLanguage(1);
    EXPECT_EQ(model->data(first, Qt::AccessibleTextRole).toString(), QString::fromStdString(MessageName(row, 1)));
    EXPECT_TRUE(model->data(first, Qt::AccessibleTextRole).toString().startsWith(QStringLiteral("Unread, Claire, Sortie")));
    skeleton_->SetLanguage(0);
    EXPECT_EQ(model->data(first, MessageRowDelegate::HeaderRole).value<Header>().Id, 10000);
    // What a screen reader is told for the list's first item.
    window_->resize(1360, 900);
    window_->show();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(rows_);
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->childCount(), 0);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), QString::fromStdString(MessageName(row, 0)));
}

TEST_F(MessageRowTest, ListClassesResizeTheShownRows) {
    auto* model = new MessageRowModel(rows_);
    model->AppendRow(Sample(10000));
    rows_->setModel(model);
    window_->resize(1360, 900);
    window_->show();
    QApplication::processEvents();
    int full = rows_->visualRect(model->index(0, 0)).height();
    WidgetStyler::SetClass(rows_, "compact", true);
    EXPECT_EQ(rows_->visualRect(model->index(0, 0)).height(), full - 20);  // padding 15 becomes 5, top and bottom
    WidgetStyler::SetClass(rows_, "compact", false);
    EXPECT_EQ(rows_->visualRect(model->index(0, 0)).height(), full);
}

TEST_F(MessageRowTest, PaintedRowShowsTheHighlightedTerm) {
    auto* model = new QStandardItemModel(rows_);
    Header row = Sample(10000);
    row.Sender = "Claire";
    row.Subject = "Week-end au lac";
    auto* item = new QStandardItem;
    item->setData(QVariant::fromValue(row), MessageRowDelegate::HeaderRole);
    model->appendRow(item);
    rows_->setModel(model);
    window_->resize(1360, 900);
    window_->show();
    auto grabRow = [&] {
        QRect r = rows_->visualRect(model->index(0, 0));
        return rows_->viewport()->grab(r).toImage();
    };
    auto golden = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).rgb() == qRgb(0xFF, 0xD7, 0x00)) ++n;
        return n;
    };
    EXPECT_EQ(golden(grabRow()), 0);
    window_->setProperty("SearchHighlight", QStringLiteral("LAC"));
    rows_->viewport()->update();
    EXPECT_GT(golden(grabRow()), 50);
}

}  // namespace
}  // namespace tarnwick
