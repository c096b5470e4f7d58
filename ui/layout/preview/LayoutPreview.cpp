// Renders the main window skeleton at 1360×900 in the light and the dark theme and writes
// "skeleton-light.png" and "skeleton-dark.png" into the folder given as argument (default: here).
// With --show it opens the window instead, for a look under a real display or Xvfb.
// For reviews: TWK_ROWS=1 fills the list with sample rows, TWK_CROP=x,y,w,h writes that region at twice
// its size, TWK_DUMP=Name prints the named part's children with their geometry and style sheets,
// TWK_SHOW=Name,-Name shows parts that are hidden at start (hides those written with a leading "-"),
// TWK_LIST="picking compact" gives the list those classes.
#include <QApplication>
#include <QDir>
#include <QListView>
#include <QMainWindow>

#include <cstdio>
#include <memory>

#include "layout/MessageRowModel.h"
#include "layout/Skeleton.h"
#include "layout/WidgetStyler.h"

namespace {

// A few rows of every shape, to look at the row template: unread, starred with attachment, a conversation,
// a reply inside it and a row without sender.
void FillSampleRows(tarnwick::Skeleton& skeleton, QWidget* window) {
    using tarnwick::Header;
    auto* rows = skeleton.Part<QListView>("Rows");
    auto* model = new tarnwick::MessageRowModel(rows);
    auto add = [model](const Header& h, bool picked = false) { model->AppendRow(h, picked); };
    Header a;
    a.Account = 0, a.Id = 10000, a.Sender = "Claire Dubois", a.Subject = "Week-end au lac de Joux", a.Unread = true;
    add(a);
    Header b;
    b.Account = 1, b.Id = 9990, b.Sender = "Marc Keller", b.Subject = "Facture de mars", b.Favorite = true;
    b.Real = tarnwick::MessageInfo{"k", 1767139200, "marc@example.ch", "", "", true, "Bonjour, voici la facture du mois de mars.", {}, {}};
    add(b);
    Header c;
    c.Account = 2, c.Id = 9000, c.Sender = "Équipe projet", c.Subject = "Réunion de lancement", c.ConversationHead = 9000;
    c.ConversationSize = 3, c.OtherUnread = true;
    add(c);
    Header d = c;
    d.Id = 8990, d.Expanded = true, d.Sender = "Léa Martin", d.Subject = "Re: Réunion de lancement", d.ConversationSize = 3;
    add(d);
    Header e;
    e.Account = 3, e.Id = 8000, e.Folder = tarnwick::FolderSlot::Sent;
    add(e, true);
    rows->setModel(model);
    window->setProperty("SearchHighlight", QStringLiteral("lac"));
    rows->setCurrentIndex(model->index(1, 0));
}

}  // namespace

int main(int argc, char** argv) {
    bool show = argc > 1 && QString::fromLocal8Bit(argv[1]) == QLatin1String("--show");
    if (!show && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (show) {
        std::unique_ptr<QMainWindow> window(tarnwick::BuildSkeletonWindow(tarnwick::ThemeVariant::Light));
        window->resize(1360, 900);
        window->show();
        return app.exec();
    }
    QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    for (auto variant : {tarnwick::ThemeVariant::Light, tarnwick::ThemeVariant::Dark}) {
        tarnwick::Skeleton* skeleton = nullptr;
        std::unique_ptr<QMainWindow> window(tarnwick::BuildSkeletonWindow(variant, &skeleton));
        window->resize(1360, 900);
        if (qEnvironmentVariableIsSet("TWK_ROWS")) FillSampleRows(*skeleton, window.get());
        for (const QString& cls : QString::fromLocal8Bit(qgetenv("TWK_LIST")).split(' ', Qt::SkipEmptyParts))
            tarnwick::WidgetStyler::SetClass(skeleton->Part("Rows"), cls, true);
        for (const QString& name : QString::fromLocal8Bit(qgetenv("TWK_SHOW")).split(',', Qt::SkipEmptyParts))
            if (QWidget* part = skeleton->Part(name.mid(name.startsWith('-') ? 1 : 0).toStdString()))
                part->setVisible(!name.startsWith('-'));
        window->show();
        QApplication::processEvents();
        if (QByteArray part = qgetenv("TWK_DUMP"); !part.isEmpty())
            if (auto* w = window->findChild<QWidget*>(QString::fromLatin1(part))) {
                std::printf("%s %s\n", w->metaObject()->className(), qPrintable(w->styleSheet()));
                for (auto* c : w->findChildren<QWidget*>())
                    std::printf("  %s %s %d,%d %dx%d vis=%d %s\n", c->metaObject()->className(), qPrintable(c->objectName()),
                                c->x(), c->y(), c->width(), c->height(), c->isVisible(), qPrintable(c->styleSheet()));
                std::printf("geom %d,%d %dx%d policy %d/%d max %dx%d\n", w->x(), w->y(), w->width(), w->height(),
                            int(w->sizePolicy().horizontalPolicy()), int(w->sizePolicy().verticalPolicy()),
                            w->maximumWidth(), w->maximumHeight());
                QWidget* focus = QApplication::focusWidget();
                std::printf("focus %s\n", focus ? qPrintable(focus->objectName()) : "(none)");
            }
        QString file = out.filePath(QStringLiteral("skeleton-%1.png").arg(tarnwick::Theme::Name(variant).toLower()));
        QPixmap shot = window->grab();
        if (QByteArray crop = qgetenv("TWK_CROP"); !crop.isEmpty()) {
            auto v = QString::fromLatin1(crop).split(',');
            shot = shot.copy(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt()).scaled(v[2].toInt() * 2, v[3].toInt() * 2);
        }
        if (!shot.save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        std::printf("%s\n", qPrintable(file));
    }
    return 0;
}
