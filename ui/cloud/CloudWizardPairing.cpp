// Pairing a second device: the new device's page with its QR code and the wait for an approval, the
// registered device's pages that compare the two fingerprints and approve, and the join.
//
// The wait is a loop of timers on the UI thread, each poll one request on the thread pool. It never asks
// while a step runs or inside the controller's pause, and it starts the join only when no step runs, so
// a join typed by hand and an automatic one cannot overlap. The page's token ends it.
#include <qrencode.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "base/Errors.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudErrors.h"
#include "cloud/CloudWizard.h"
#include "cloud/InboxCloud.h"
#include "onboarding/InboxWelcome.h"
#include "shell/Background.h"
#include "shell/WindowServices.h"

namespace tarnwick {

namespace {

// The router page that the approving device returns to.
constexpr int kCloudRoute = 28;
// Only the QR code carries this prefix. The secret shown and copied beside it is bare, which is
// the form CompareCodes accepts; a colon would be refused there.
constexpr const char* kPayloadPrefix = "Tarnwick:pair:2:";
constexpr int kQrPixels = 220, kQuietModules = 4;
// 96 dpi in dots per metre.
constexpr int kDotsPerMetre = 3780;

// Deferred by one turn of the event loop, because the action may replace the page and with it the
// button whose click is still being delivered.
std::function<void()> Later(WindowServices& w, std::function<void()> action) {
    return [&w, action = std::move(action)] { QTimer::singleShot(0, &w.Surface(), action); };
}

// An exception becomes an empty text, so drawing a page with an empty or malformed code gives a
// blank heading instead of breaking the draw.
QString Fingerprint(const std::string& code) {
    try {
        return QString::fromStdString(CloudDevice::PairFingerprint(code));
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

// One run of the approval wait: the page's token and its anonymous client.
struct CloudWizard::PairWait {
    // Fixed for the whole run: a later page has a token of its own, so an old run sees the stop
    // and cannot mistake the new page for its own.
    std::stop_token token;
    // Null until the service was reached and again after EndPairWait. It is shared because a
    // running poll holds its own reference.
    std::shared_ptr<CloudDevice> client;
};

QImage CloudWizard::MakeQr(const std::string& secret) {
    // Version 0 lets the library take the smallest symbol that fits. The prefix (16) and a secret
    // of 32 digits make 48 bytes, which at level M need version 4, 33 × 33 modules.
    const std::string payload = kPayloadPrefix + secret;
    // Byte mode at level M: the payload is plain ASCII and a printed or dimmed screen still reads.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(payload.size()), reinterpret_cast<const unsigned char*>(payload.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    // The library returns null when it cannot encode the data or runs out of memory.
    if (!code) throw InvalidOperationException();
    QImage image(kQrPixels, kQrPixels, QImage::Format_ARGB32);
    image.setDotsPerMeterX(kDotsPerMetre);
    image.setDotsPerMeterY(kDotsPerMetre);
    // A new QImage holds undefined pixels. The white fill makes the quiet zone and the light
    // modules, so the loop writes only the dark ones.
    image.fill(QColor(Qt::white));
    const int modules = code->width + 2 * kQuietModules;
    for (int y = 0; y < kQrPixels; ++y) {
        // Each pixel looks up its module, so the picture is always 220 wide whatever the symbol's
        // size. With 33 + 8 = 41 modules, y = 21 gives 861 / 220 - 4 = -1, still quiet zone, and y
        // = 22 gives 902 / 220 - 4 = 0, the first row. Modules come out 5 or 6 pixels wide.
        const int row = y * modules / kQrPixels - kQuietModules;
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kQrPixels; ++x) {
            const int column = x * modules / kQrPixels - kQuietModules;
            // This test also keeps the index below inside the symbol's data.
            if (row < 0 || column < 0 || row >= code->width || column >= code->width) continue;
            // The library keeps a module's colour in the lowest bit of its byte, 1 for dark; the
            // other bits describe the module's role and must be masked off.
            if (code->data[row * code->width + column] & 1) line[x] = qRgb(0, 0, 0);
        }
    }
    return image;
}

QWidget* CloudWizard::PairQr(const std::string& secret) {
    auto* image = new QLabel;
    image->setObjectName(QStringLiteral("WizardQr"));
    // The 220-pixel picture is scaled down to this size by the label.
    image->setFixedSize(200, 200);
    image->setScaledContents(true);
    // The label owns the picture: it goes with the label when the page is replaced.
    image->setPixmap(QPixmap::fromImage(MakeQr(secret)));
    return window_.Mid(image);
}

bool CloudWizard::PairingDigits(std::string_view code) {
    // Two digits stand for each byte of the secret. Nothing is stripped here, so callers remove
    // blanks and hyphens first; an empty code fails on its length. The explicit ranges depend on
    // no locale and refuse every byte of a non-ASCII character.
    return code.size() == 2 * CloudDevice::kPairSecretSize &&
           std::all_of(code.begin(), code.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// ---- The wait of the new device

void CloudWizard::WaitForPair(std::stop_token token) {
    // The run goes from this delay to EnsureCloud, then to a client of its own, then to PollPair,
    // which re-arms itself. A page left during the delay costs no request.
    QTimer::singleShot(firstPairWait, &window_.Surface(), [this, token] {
        if (token.stop_requested()) return;
        // Made before the client exists, so that every later exit, a failed EnsureCloud included,
        // can go through EndPairWait.
        auto wait = std::make_shared<PairWait>(PairWait{token, nullptr});
        features_.cloud.EnsureCloud([this, wait](std::exception_ptr failure) {
            if (failure) return EndPairWait(wait, std::move(failure));
            InboxCloud& c = features_.cloud;
            try {
                // No identity is passed: the waiting device is not registered yet.
                wait->client = std::shared_ptr<CloudDevice>(c.clientFactory(c.ServerKind, std::nullopt, c.LocalPort));
            } catch (...) {
                return EndPairWait(wait, std::current_exception());
            }
            PollPair(wait);
        });
    });
}

// One turn of the loop. It ends the wait, starts the join, or arms the next turn through `next`.
void CloudWizard::PollPair(std::shared_ptr<PairWait> wait) {
    InboxCloud& c = features_.cloud;
    const auto next = [this, wait] {
        // The stop is tested before the expiry: after a page change PairingSecret may already
        // belong to the new page, and an old run must not clear it.
        if (wait->token.stop_requested()) return EndPairWait(wait, nullptr);
        if (features_.cloud.now() >= PairingExpiry) {
            // An empty secret is what makes PairPage show "Code expiré" in place of the QR code.
            PairingSecret.clear();
            Redraw();
            return EndPairWait(wait, nullptr);
        }
        // The interval starts once the answer is in, so polls never overlap: with an answer after
        // 2 s, requests are 5 s apart.
        QTimer::singleShot(pairPoll, &window_.Surface(), [this, wait] { PollPair(wait); });
    };
    // The page may have changed while the timer ran.
    if (wait->token.stop_requested()) return EndPairWait(wait, nullptr);
    // The turn passes without a request but still goes through `next`, so a long step or pause
    // does not keep the loop alive beyond the secret's expiry.
    if (WizardBusy || c.CloudBusy || c.now() < c.PausedUntil || PairingSecret.empty()) return next();
    // The worker gets copies of the client, the secret and the token and touches no member of the
    // wizard, which belongs to the UI thread.
    RunInBackground<bool>(
        &window_.Surface(),
        [client = wait->client, secret = PairingSecret, token = wait->token] { return client->PairReady(secret, token); },
        [this, wait, next](bool ready) {
            features_.cloud.BackoffSeconds = 15;
            // Tested again because the page or a step may have changed during the request. A ready
            // answer that meets a running step is not acted on; the next poll asks again.
            if (ready && !wait->token.stop_requested() && !WizardBusy) {
                // Copied for the step, so the join uses the approved secret even if the member
                // changes before the step runs. The wait is ended first, which disposes its client
                // before the join begins.
                const std::string secret = PairingSecret;
                EndPairWait(wait, nullptr);
                return WizardTask([this, secret](CloudDone done) { JoinWith(secret, done); }, true);
            }
            next();
        },
        [this, wait, next](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const CloudThrottleException& throttle) {
                // The moved pause holds the next polls back.
                if (!wait->token.stop_requested()) WizardLimit(throttle);
                return next();
            } catch (...) {
                // Any other failure ends the automatic wait, but the page stays and its button can
                // still join by hand.
                EndPairWait(wait, failure);
            }
        });
}

void CloudWizard::EndPairWait(std::shared_ptr<PairWait> wait, std::exception_ptr failure) {
    // Every way out of the loop comes through here. The client is null when the run ended before
    // one was made.
    if (wait->client) {
        wait->client->Dispose();
        wait->client.reset();
    }
    // No failure means a normal end. One that arrives after the page has gone concerns nobody any
    // more and is neither logged nor shown.
    if (!failure || wait->token.stop_requested()) return;
    // Logged before the kinds are told apart, so cancellations and throttles are recorded too.
    if (InboxCloud& c = features_.cloud; c.Window().diagnostic) c.Window().diagnostic("cloud.pairing", failure, std::source_location::current());
    try {
        std::rethrow_exception(failure);
    } catch (const OperationCanceledException&) {
    } catch (const CloudThrottleException& throttle) {
        // PollPair handles the throttles of its own requests, so this one comes from the
        // preparation in WaitForPair. The pause moves, but the automatic wait is over.
        WizardLimit(throttle);
    } catch (...) {
        Error("Attente automatique indisponible. Après autorisation, cliquez sur Vérifier l’association.");
    }
}

// ---- Steps

bool CloudWizard::HasDevice() const { return features_.cloud.CurrentDevice.has_value(); }

void CloudWizard::JoinWith(std::string code, CloudDone done) {
    // Refused before the service makes a device that nothing would keep.
    if (HasDevice()) return done(std::make_exception_ptr(InvalidOperationException()));
    // The device name is read here, before the request is handed over. The new identity goes to
    // Attach, which opens page 11, with publishing off for a joined device.
    features_.cloud.Service<DeviceIdentity>(
        [code = std::move(code), device = PairingDeviceName()](CloudDevice& client) { return client.Join(code, device); },
        [this](DeviceIdentity identity) { Attach(std::move(identity), false); }, done);
}

void CloudWizard::ApprovePair(CloudDone done) {
    const InboxCloud& c = features_.cloud;
    // An invitation is made in the name of this device, so it needs a registered identity, which
    // is passed to Service below.
    if (!c.CurrentDevice || !c.CurrentDevice->Identity) return done(std::make_exception_ptr(InvalidOperationException()));
    features_.cloud.Service<std::string>(
        [code = ApprovalCode](CloudDevice& client) { return client.Invite(code); },
        [this](std::string) {
            // The request took its own copy of the code, so clearing the state here loses nothing.
            CancelWizard();
            window_.Go(kCloudRoute);
            Inform(window_.T("Association autorisée pour cinq minutes.").toStdString());
        },
        done, c.CurrentDevice->Identity);
}

void CloudWizard::CompareCodes() {
    std::string code = Trimmed(ApprovalCode);
    std::erase(code, '-');
    // Written back before the check, so the fingerprint of page 9 and the approval use exactly the
    // text that was checked. "ab12-cd34" becomes "ab12cd34" and is refused for its 8 digits; a
    // blank inside the code is not removed and is refused too.
    ApprovalCode = code;
    if (!PairingDigits(code)) return Error("Code d’association invalide.");
    WizardPage(9);
}

// ---- Pages

QAbstractButton* CloudWizard::StepButton(const QString& text, const QString& kind, std::function<void(CloudDone)> body,
                                         bool paced, std::string_view icon) {
    WindowServices& w = window_;
    // The body is copied on each click, so the button works again after a failed step. WizardTask
    // drops a click made while a step runs, so a double click does not start two.
    const auto run = Later(w, [this, body = std::move(body), paced] { WizardTask(body, paced); });
    // An empty kind gives the plain link style, which takes no icon.
    if (kind.isEmpty()) return Plain(w, text, run);
    return w.Cmd(text, run, kind, icon);
}

QWidget* CloudWizard::PairPage() {
    WindowServices& w = window_;
    const auto centred = [&w](const QString& text, std::string_view colour, double size, bool bold) {
        QLabel* label = w.Txt(text, bold, colour, size);
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
        return label;
    };
    std::vector<QWidget*> items{SelectServer()};
    // The draw follows the secret alone: it starts no wait and makes no secret.
    if (!PairingSecret.empty()) {
        items.push_back(PairQr(PairingSecret));
        // The approving device computes the same fingerprint from the code entered there, so equal
        // texts on both screens mean equal secrets.
        QLabel* print = w.Heading(Fingerprint(PairingSecret), 20);
        print->setAlignment(Qt::AlignHCenter);
        print->setObjectName(QStringLiteral("WizardFingerprint"));
        items.push_back(print);
        QLabel* digits = centred(w.T("Valable 5 minutes ·") + " " + QString::fromStdString(PairingSecret), "Muted", 13, false);
        digits->setObjectName(QStringLiteral("WizardSecret"));
        // Not paced: copying asks nothing of the service, so it need not wait out a pause.
        QAbstractButton* copy = StepButton(w.T("Copier le code pour une association sans caméra"), {},
                                           [this](CloudDone done) {
                                               if (copyText) copyText(QString::fromStdString(PairingSecret));
                                               Inform(window_.T("Code confidentiel copié. Collez-le sur votre appareil autorisé.").toStdString());
                                               done(nullptr);
                                           },
                                           false);
        copy->setObjectName(QStringLiteral("WizardCopySecret"));
        items.push_back(w.Stack({digits, w.Mid(copy)}, 5));
    } else {
        items.push_back(centred(w.T("Code expiré"), "Muted", 14, false));
    }
    // Showing page 5 again counts as a page change, so the old wait ends through its token.
    QAbstractButton* renew = Plain(w, w.T("Renouveler le code"), Later(w, [this] { WizardPage(5); }));
    renew->setObjectName(QStringLiteral("WizardRenew"));
    items.push_back(w.Mid(renew));
    QLineEdit* code = w.Input(QString::fromStdString(PairingCodeInput),
                              [this](const QString& text) { PairingCodeInput = text.toStdString(); },
                              w.T("Code fourni par l’ancien appareil (facultatif)"));
    code->setAccessibleName(w.T("Code fourni par l’ancien appareil (facultatif)"));
    items.push_back(code);
    QAbstractButton* check = StepButton(w.T("Vérifier l’association"), QStringLiteral("primary"),
                                        [this](CloudDone done) {
                                            // Read when the step runs, not when the page was
                                            // drawn. A field with only blanks counts as empty, and
                                            // the join then uses this page's own secret.
                                            const std::string typed = Trimmed(PairingCodeInput);
                                            JoinWith(typed.empty() ? PairingSecret : typed, done);
                                        },
                                        true);
    check->setObjectName(QStringLiteral("WizardJoin"));
    items.push_back(check);
    items.push_back(w.Mid(Plain(w, w.T("Je n’ai plus mon ancien appareil"), Later(w, [this] {
        // Set before the page change, because AccountPage chooses its form by this flag.
        RecoverMode = true;
        WizardPage(6);
    }))));
    return Page(5, w.T("Associez cet appareil"),
                w.T("Sur l’appareil déjà connecté, ouvrez Paramètres → Tarnwick Cloud → Associer un appareil. "
                    "Scannez ce QR code et comparez les codes."),
                std::move(items));
}

QWidget* CloudWizard::ApprovalPage(bool compare) {
    WindowServices& w = window_;
    if (!compare) {
        QLineEdit* code = w.Input(QString::fromStdString(ApprovalCode),
                                  [this](const QString& text) { ApprovalCode = text.toStdString(); },
                                  w.T("Code de 32 caractères"));
        code->setAccessibleName(w.T("Code de 32 caractères"));
        QAbstractButton* button = w.Cmd(w.T("Comparer les codes"), Later(w, [this] { CompareCodes(); }), "secondary");
        button->setObjectName(QStringLiteral("WizardCompare"));
        return Page(8, w.T("Associer un appareil"), w.T("Saisissez le code affiché sur le nouvel appareil."),
                    {new QWidget, code, button});
    }
    // Computed from the code CompareCodes has cleaned; the user compares it with the new device's
    // screen before approving.
    QLabel* print = w.Heading(Fingerprint(ApprovalCode), 28);
    print->setAlignment(Qt::AlignHCenter);
    print->setObjectName(QStringLiteral("WizardFingerprint"));
    QAbstractButton* approve = StepButton(w.T("Autoriser l’association"), QStringLiteral("primary"),
                                          [this](CloudDone done) { ApprovePair(done); }, true);
    approve->setObjectName(QStringLiteral("WizardApprove"));
    // Declining sends no request from here, so the new device is not told and goes on waiting
    // until its secret expires.
    QAbstractButton* decline = Plain(w, w.T("Refuser"), Later(w, [this] { LeaveWizard(); }));
    decline->setObjectName(QStringLiteral("WizardDecline"));
    return Page(9, w.T("Autoriser cet appareil ?"),
                w.T("Vérifiez que le même code est affiché sur les deux appareils avant de partager votre coffre."),
                {print, approve, w.Mid(decline)});
}

}  // namespace tarnwick
