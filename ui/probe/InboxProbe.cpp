/*
 * Drives the window through its unattended modes as a chain of callbacks in which each step starts
 * the next one when its load, frame or timer is over. A probe writes the start-up time, then runs
 * its rounds one after another, then writes the memory figure and, if asked, the HTML result
 * before it exits. The gallery opens one page at a time, lets it settle, saves its picture and
 * moves on. An exception caught in a step, or a folder or picture that cannot be written, goes to
 * the start sequence and the chain stops there.
 */
#include "probe/InboxProbe.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <iostream>
#include <memory>
#include <vector>

#include "base/Errors.h"
#include "composer/LetterDraft.h"
#include "layout/MessageRowDelegate.h"
#include "layout/Skeleton.h"
#include "probe/ProbeReport.h"
#include "composer/InboxComposer.h"
#include "shell/ListView.h"
#include "shell/PageNumbers.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "start/InboxStart.h"
#include "store/Header.h"

namespace tarnwick {

using namespace pages;

namespace {

// The pages the gallery shows, in order; 5 to 10 are no pages.
std::vector<int> GalleryPages() {
    std::vector<int> list{kWelcome, kProviders, kConnection, kCustomise};
    // Both ranges include their last page, and the order of this list is the order in which the
    // pictures are taken.
    for (int page = kList; page <= kCloud; ++page) list.push_back(page);
    for (int page = kCalendar; page <= kLocalArchives; ++page) list.push_back(page);
    return list;
}

bool ContainsIgnoringCase(const QString& text, const QString& word) { return text.contains(word, Qt::CaseInsensitive); }

// Goes through nanoseconds to keep the fraction of a millisecond: 2,500,000 ns gives 2.5.
double Elapsed(const QElapsedTimer& watch) { return static_cast<double>(watch.nsecsElapsed()) / 1e6; }

}  // namespace

InboxProbe::InboxProbe(WindowServices& window, InboxStart& start, ListView& list, InboxComposer& composer)
    : window_(window), start_(start), list_(list), composer_(composer) {}

// The repaint is synchronous, so a watch read in `next` includes the drawing. A Frame hook, when
// set, takes over the scheduling entirely. Otherwise the surface is the timer's context, and
// `next` is dropped if the surface is destroyed first.
void InboxProbe::NextFrame(Done next) {
    WindowServices& w = window_;
    w.Surface().window()->repaint();
    if (start_.startHooks.Frame) return start_.startHooks.Frame(std::move(next));
    QTimer::singleShot(0, &w.Surface(), std::move(next));
}

void InboxProbe::Failed(std::exception_ptr failure) { start_.FailStart(failure); }

// Needs a filled list with a current row; anything less is a failed start, not a short start-up
// time. `done` runs once the start-up line is written, before any round begins.
void InboxProbe::Probe(Done done) {
    WindowServices& w = window_;
    const int generation = ++generation_;
    try {
        auto* rows = w.Layout().Part<QListView>("Rows");
        if (!rows || !rows->model() || rows->model()->rowCount() == 0 || !rows->currentIndex().isValid())
            throw InvalidOperationException("Liste non réalisée");
        // The time is taken before the report is opened, so writing the line does not count
        // towards it.
        started_ = ProbeReport::SinceProcessStart();
        ProbeReport::FromEnvironment(std::cout).Write("startup_ms", started_);
    } catch (...) {
        return Failed(std::current_exception());
    }
    if (done) done();
    if (w.Options().Has("--startup")) return Finish();
    // A second call to Probe before this timer fires makes the first one stale: the first holds 1,
    // the member is then 2, and only the second starts the rounds.
    QTimer::singleShot(0, &w.Surface(), [this, generation] {
        if (generation == generation_) Round(0);
    });
}

// One round times a mailbox switch and then a search, clears the search, and calls itself with the
// next number. Rounds 0 to 19 measure; 20 leads to AfterRounds. Nothing overlaps, because each
// step begins in the callback of the one before.
void InboxProbe::Round(int round) {
    WindowServices& w = window_;
    if (round == kRounds) return AfterRounds();
    auto* chooser = w.Layout().Part<QComboBox>("Account");
    auto* query = w.Layout().Part<QLineEdit>("Query");
    auto* rows = w.Layout().Part<QListView>("Rows");
    // Shared because the callbacks read the watch long after this function has returned.
    auto watch = std::make_shared<QElapsedTimer>();
    watch->start();
    // The chooser's own handler stays quiet: the probe loads the page itself, to time it.
    const auto choose = [chooser](int scope) {
        if (!chooser) return;
        const QSignalBlocker quiet(chooser);
        // Clamps to the last entry: with three entries, scope 5 selects index 2. An empty chooser
        // gets -1, which means no selection.
        chooser->setCurrentIndex(std::min(scope, chooser->count() - 1));
    };
    // Rounds 0 to 4 select entries 1 to 5, then round 5 starts again at 1. Entry 0 is left for the
    // search.
    choose(round % 5 + 1);
    list_.LoadPage(true, false, [this, round, watch, choose, query, rows] {
        NextFrame([this, round, watch, choose, query, rows] {
            try {
                ProbeReport::FromEnvironment(std::cout).Write("switch_ms", Elapsed(*watch));
            } catch (...) {
                return Failed(std::current_exception());
            }
            // Going back to entry 0 and filling in the query happen before the watch restarts, so
            // search_ms covers only the search and its frame.
            choose(0);
            const QString word = round % 2 == 0 ? QStringLiteral("devis") : QStringLiteral("lac");
            if (query) {
                // Without the blocker, setText would emit textChanged and could set off a second
                // search beside the one timed here.
                const QSignalBlocker quiet(query);
                query->setText(word);
            }
            watch->restart();
            list_.SearchList(word, [this, round, watch, word, query, rows] {
                NextFrame([this, round, watch, word, query, rows] {
                    try {
                        const QModelIndex current = rows ? rows->currentIndex() : QModelIndex();
                        const Header row =
                            current.isValid() ? current.data(MessageRowDelegate::HeaderRole).value<Header>() : Header{};
                        // A fast but wrong result must not count as a measurement. The current row
                        // has to exist and its subject must contain the word in any case, so
                        // "Devis" satisfies "devis"; a search without a current row fails the
                        // probe.
                        if (!current.isValid() ||
                            !ContainsIgnoringCase(QString::fromStdString(row.Subject), word))
                            throw InvalidOperationException("Recherche incohérente");
                        ProbeReport::FromEnvironment(std::cout).Write("search_ms", Elapsed(*watch));
                    } catch (...) {
                        return Failed(std::current_exception());
                    }
                    if (query) {
                        const QSignalBlocker quiet(query);
                        query->clear();
                    }
                    // Restores the unfiltered list outside the timed part, and the next round
                    // waits for it.
                    list_.SearchList(QString(), [this, round] { Round(round + 1); });
                });
            });
        });
    });
}

void InboxProbe::AfterRounds() {
    WindowServices& w = window_;
    try {
        // Read before any HTML is rendered, so the figure covers the text pages alone.
        ProbeReport::FromEnvironment(std::cout).Write("rss_text_mb", ProbeReport::ResidentMegabytes());
    } catch (...) {
        return Failed(std::current_exception());
    }
    if (!w.Options().Has("--html")) return Finish();
    const bool hits = w.Options().Has("--search-html");
    // One answer: the rendering's or the time limit's, whichever comes first.
    auto answered = std::make_shared<bool>(false);
    const auto report = [this, hits, answered](HtmlOutcome outcome) {
        // exchange sets the flag and returns its old value: the first caller sees false and
        // reports, a later one sees true and leaves. The flag is shared because both the timer and
        // the renderer hold a copy of this lambda.
        if (std::exchange(*answered, true)) return;
        NextFrame([this, hits, outcome] {
            try {
                ProbeReport report = ProbeReport::FromEnvironment(std::cout);
                report.Write("html_webview", outcome.WebView ? 1 : 0);
                if (hits) report.Write("html_hits", outcome.Hits);
                if (outcome.Native) {
                    report.Write("html_cells", outcome.Cells);
                    report.Write("html_images", outcome.Images);
                }
                // Comes after the optional lines, so html_ok is last whichever of them are
                // written.
                report.Write("html_ok", outcome.Ok ? 1 : 0);
            } catch (...) {
                return Failed(std::current_exception());
            }
            Finish();
        });
    };
    // The limit is armed before the renderer is called, so the probe still ends if no renderer is
    // set or it never answers. The default outcome then reports zeros.
    QTimer::singleShot(htmlLimitMs, &w.Surface(), [report] { report(HtmlOutcome{}); });
    if (renderHtml) renderHtml(hits, report);
}

// Exits with code 0, through the Exit hook when one is set. With "--hold" the window first stays
// open for kHoldMs, which is six minutes.
void InboxProbe::Finish() {
    WindowServices& w = window_;
    const auto close = [this] {
        if (start_.startHooks.Exit) start_.startHooks.Exit(0);
        else QCoreApplication::exit(0);
    };
    if (w.Options().Has("--hold")) return QTimer::singleShot(kHoldMs, &w.Surface(), close);
    close();
}

void InboxProbe::CaptureScreens(const std::filesystem::path& directory, Done done) {
    WindowServices& w = window_;
    std::error_code ec;
    // Creates missing parents as well; a directory that already exists is not an error.
    std::filesystem::create_directories(directory, ec);
    if (ec) return Failed(std::make_exception_ptr(IOException("Dossier inaccessible")));
    // Set before the first Capture, which builds its file paths from it.
    gallery_ = directory;
    if (done) done();
    QTimer::singleShot(0, &w.Surface(), [this] { Capture(0); });
}

// Handles one page and calls itself with the next index after the picture is saved. An index equal
// to the page count means that all pages are done and the program exits.
void InboxProbe::Capture(std::size_t index) {
    WindowServices& w = window_;
    const std::vector<int> pages = GalleryPages();
    if (index == pages.size()) {
        if (start_.startHooks.Exit) start_.startHooks.Exit(0);
        else QCoreApplication::exit(0);
        return;
    }
    const int page = pages[index];
    try {
        if (page == kCompose) {
            auto* rows = w.Layout().Part<QListView>("Rows");
            const QModelIndex current = rows ? rows->currentIndex() : QModelIndex();
            const Header row = current.isValid() ? current.data(MessageRowDelegate::HeaderRole).value<Header>() : Header{};
            // Opens a reply to the current row, or passes null when the list has none.
            composer_.Edit(current.isValid() ? &row : nullptr, "Répondre");
            if (const auto& draft = composer_.CurrentDraft()) {
                draft->To = QStringLiteral("Camille Martin <camille.martin@example.com>");
                draft->Body = w.T("Bonjour Camille,") + "\n\n" + w.T("Voici les horaires pour samedi. À bientôt !");
                // A sample file of a plausible size: an empty one would read "0 B" in its row.
                draft->Files = {Upload{"Horaires du train.pdf", Bytes(86'016, std::uint8_t{0})}};
            }
            // Drawn after the draft is filled, so that the picture can show the sample recipient,
            // text and file.
            w.Draw();
        } else {
            w.Go(page);
        }
    } catch (...) {
        return Failed(std::current_exception());
    }
    NextFrame([this, index, page] {
        // The delay counts from the frame after the page change; the two search pages get 500 ms,
        // the others 95 ms.
        const int settle = page == kQuickSearch || page == kAdvancedSearch ? 500 : 95;
        QTimer::singleShot(settle, &window_.Surface(), [this, index, page] {
            WindowServices& window = window_;
            QWidget* top = window.Surface().window();
            // Sized in logical pixels with a ratio of 1, so a scaled screen does not enlarge the
            // picture.
            QImage picture(top->size(), QImage::Format_ARGB32_Premultiplied);
            picture.setDevicePixelRatio(1);
            picture.setDotsPerMeterX(3780);  // 96 dpi
            picture.setDotsPerMeterY(3780);
            // A new QImage holds uninitialised pixels, which would show wherever the window paints
            // nothing.
            picture.fill(Qt::transparent);
            top->render(&picture);
            // Pads the number to two digits: page 4 becomes V04.png and page 27 V27.png.
            const QString name = QStringLiteral("V%1.png").arg(page, 2, 10, QLatin1Char('0'));
            const std::filesystem::path path = gallery_ / name.toStdString();
            if (!picture.save(QString::fromStdString(path.string()), "PNG"))
                return Failed(std::make_exception_ptr(IOException("Enregistrement de l’image impossible")));
            Capture(index + 1);
        });
    });
}

}  // namespace tarnwick
