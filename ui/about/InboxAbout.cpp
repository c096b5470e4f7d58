#include "about/InboxAbout.h"

#include <QAbstractButton>
#include <QDate>
#include <QDesktopServices>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <fstream>

#include "base/Errors.h"
#include "shell/Background.h"
#include "shell/PageNumbers.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;

InboxAbout::InboxAbout(WindowServices& window) : window_(window) {}

std::filesystem::path InboxAbout::UpdateMarker() const { return window_.ProfileDirectory() / kMarkerFile; }

bool InboxAbout::CanCheckUpdates() const {
    return updateChannel.Usable() && !window_.Options().Has("--second-device");
}

void InboxAbout::Redraw() {
    WindowServices& w = window_;
    if (w.Page() == kAbout) w.Draw();
}

void InboxAbout::CheckUpdates(bool automatic) {
    WindowServices& w = window_;
    if (!CanCheckUpdates() || updateBusy_) return;
    if (!automatic) return RunCheck(false);
    const WindowOptions& o = w.Options();
    if (o.DemoMode || o.TestProfile || o.Has("--profile")) return;
    QTimer::singleShot(automaticCheckDelayMs, &w.Surface(), [this] {
        std::error_code ec;
        if (updateBusy_ || std::filesystem::exists(UpdateMarker(), ec) || !window_.Surface().isVisible()) return;
        RunCheck(true);
    });
}

void InboxAbout::RunCheck(bool automatic) {
    WindowServices& w = window_;
    updateBusy_ = true;
    updateStatus_ = "Vérification en cours";
    if (!automatic) Redraw();
    RunInBackground<std::optional<AppUpdate>>(
        &w.Surface(), [channel = updateChannel] { return AppUpdate::Check(channel, {}); },
        [this, automatic](std::optional<AppUpdate> found) {
            WindowServices& window = window_;
            foundUpdate_ = found;
            updateStatus_ = found ? std::nullopt : std::optional<std::string>("L’application est à jour.");
            if (automatic && found && window.Page() != kAbout)
                window.EnqueueNotice(FormatText(window.Language(), "Version {0} disponible", found->Version),
                                     kNoticeUpdate);
            updateBusy_ = false;
            Redraw();
        },
        [this](std::exception_ptr) {
            updateStatus_ = "Vérification impossible.";
            updateBusy_ = false;
            Redraw();
        });
}

void InboxAbout::InstallUpdate(const AppUpdate& update) {
    WindowServices& w = window_;
    if (updateBusy_ || !foundUpdate_ || !(*foundUpdate_ == update)) return;
    updateBusy_ = true;
    updateStatus_ = "Téléchargement et vérification…";
    w.Draw();
    // The browser downloads the package and the user installs it: nothing is fetched or run here.
    const QString address = QString::fromStdString(update.Url);
    QTimer::singleShot(0, &w.Surface(), [this, address] {
        const bool opened = openAddress ? openAddress(address) : QDesktopServices::openUrl(QUrl(address));
        updateStatus_ = opened ? std::nullopt : std::optional<std::string>("Vérification impossible.");
        updateBusy_ = false;
        Redraw();
    });
}

QWidget* InboxAbout::UpdatePanel() {
    WindowServices& w = window_;
    if (!CanCheckUpdates()) return w.Stack({}, 0);
    std::vector<QWidget*> parts;
    std::error_code ec;
    const bool automatic = !std::filesystem::exists(UpdateMarker(), ec);
    OptionSwitch* toggle = w.Switch(
        w.T("Recherche automatique des mises à jour"), QString::fromStdString(updateChannel.SiteHost), automatic,
        [this](bool on) {
            WindowServices& window = window_;
            std::error_code failed;
            if (on) {
                std::filesystem::remove(UpdateMarker(), failed);
            } else {
                std::filesystem::create_directories(window.ProfileDirectory(), failed);
                if (!failed) {
                    std::ofstream marker(UpdateMarker(), std::ios::binary | std::ios::trunc);
                    marker << "1";
                    marker.flush();
                    if (!marker) failed = std::make_error_code(std::errc::io_error);
                }
            }
            if (failed) window.Tell("Vérification impossible.");
        },
        [this] { QTimer::singleShot(0, &window_.Surface(), [this] { Redraw(); }); });
    toggle->setObjectName("AutomaticUpdates");
    parts.push_back(toggle);
    if (foundUpdate_) {
        parts.push_back(w.Space(w.Txt(QString::fromStdString(FormatText(w.Language(), "Version {0} disponible",
                                                                      foundUpdate_->Version)),
                                      true, "Ink", 15),
                                14, 0));
        const AppUpdate release = *foundUpdate_;
        QAbstractButton* download =
            w.Cmd(w.T("Télécharger la mise à jour"), [this, release] { InstallUpdate(release); }, "primary");
        download->setObjectName("DownloadUpdate");
        parts.push_back(w.Space(w.Line({download}, 0), 14, 0));
    }
    if (updateStatus_) {
        QLabel* status = w.Txt(w.T(*updateStatus_), false, "Muted", 14);
        status->setObjectName("UpdateStatus");
        parts.push_back(w.Space(status, 14, 0));
    }
    QAbstractButton* check = w.Cmd(w.T("Vérifier les mises à jour"), [this] { CheckUpdates(false); }, "secondary");
    check->setObjectName("CheckUpdates");
    // In line with the switch row's own text, which carries its padding.
    parts.push_back(w.Space(w.Line({check}, 0), 14, 0));
    QWidget* panel = w.Stack(std::move(parts), 10);
    panel->setObjectName("UpdatePanel");
    panel->setEnabled(!updateBusy_);
    return panel;
}

QWidget* InboxAbout::About() {
    WindowServices& w = window_;
    const auto centred = [](QLabel* label) {
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
        return label;
    };
    QWidget* name = w.Stack({centred(w.Heading(QStringLiteral("Tarnwick"), 30)),
                             centred(w.Txt(w.T("L’e-mail, en toute simplicité"), false, "Muted", 16))},
                            4);
    const QString legal = QString::fromStdString(
        FormatText(w.Language(), "© {0} Tarnwick. Tous droits réservés.", std::to_string(QDate::currentDate().year())));
    std::vector<QWidget*> parts{w.Mid(w.Logo(96)), name, centred(w.Txt(w.T("Version 1.0.1"), false, "Ink", 15))};
    // A build without an update channel has no panel at all.
    if (CanCheckUpdates()) parts.push_back(w.Box(w.Space(UpdatePanel(), 0, 12), "Paper", true, 0, 12));
    parts.push_back(centred(w.Txt(legal, false, "Muted", 13)));
    QWidget* page = w.Stack(std::move(parts), 20);
    page->setObjectName("AboutPage");
    return page;
}

}  // namespace tarnwick
