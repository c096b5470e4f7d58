#include "calendar/InboxAvailability.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <algorithm>
#include <sstream>

#include "accounts/AccountSecret.h"
#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "calendar/CalendarSources.h"
#include "calendar/PairPickers.h"
#include "shell/Background.h"
#include "shell/CalendarView.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/CompositeFormat.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace organizer;

namespace {

constexpr int kLastAccountIndex = 999'999'999;
constexpr const char* kTitle = "Copier les disponibilités CalDAV";
constexpr const char* kPaused = "Suivi en pause. Vérifiez les calendriers avant de le réactiver.";

std::string Slot(const CalendarFile::BusySlot& slot) {
    std::ostringstream text;
    text << "BusySlot { From = " << slot.From.IsoWithZone() << ", To = " << slot.To.IsoWithZone() << " }";
    return text.str();
}

bool Blank(const std::optional<std::string>& text) {
    return !text || std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c); });
}

// A button's text stays on one line where there is room for it: the builders' label wraps at a fraction
// of the width the button takes.
QAbstractButton* OneLine(QAbstractButton* button, bool narrow) {
    if (!narrow)
        for (QLabel* label : button->findChildren<QLabel*>()) label->setWordWrap(false);
    return button;
}

}  // namespace

std::string CalendarPair::ToString() const {
    std::ostringstream text;
    text << "CalendarPair { Space = " << Space << ", A = " << A << ", B = " << B << ", From = " << From.ToString()
         << ", To = " << To.ToString() << ", Details = " << (Details ? "True" : "False") << " }";
    return text.str();
}

std::vector<CalendarFile::BusySlot> AvailabilityReview::Chosen() const {
    std::vector<CalendarFile::BusySlot> chosen;
    if (!Slots || !Selected) return chosen;
    for (std::size_t i = 0; i < Slots->size(); ++i)
        if (Selected->contains(i)) chosen.push_back((*Slots)[i]);
    return chosen;
}

std::string AvailabilityReview::ToString() const {
    // Slots are times only: titles and places stay out of any text that may reach a log.
    std::ostringstream text;
    text << "AvailabilityReview { Pair = " << Pair.ToString() << ", Start = " << Start.IsoWithZone()
         << ", Source = " << Source << ", Target = " << Target << ", Slots = [";
    if (Slots)
        for (std::size_t i = 0; i < Slots->size(); ++i) text << (i ? ", " : "") << Slot((*Slots)[i]);
    text << "], Selected = " << (Selected ? Selected->size() : 0) << " }";
    return text.str();
}

InboxAvailability::InboxAvailability(WindowServices& window, OrganizerView& services, JobsView& jobs,
                                     CalendarView& calendar)
    : window_(window), services_(services), jobs_(jobs), calendar_(calendar) {}

std::optional<std::string> InboxAvailability::CalendarSpace() const { return calendar_.CalendarSpace(); }

bool InboxAvailability::CalendarAvailable(int index) const {
    const auto& accounts = window_.Accounts();
    if (index < 0 || index > kLastAccountIndex || static_cast<std::size_t>(index) >= accounts.size()) return false;
    const Profile& account = accounts[static_cast<std::size_t>(index)];
    if (MicrosoftMail::Matches(account) || GoogleMail::Matches(account)) return false;
    const auto state = services_.Sources().State(index, kCalendars);
    if (!state || !state->Enabled || !state->Chosen) return false;
    const AccountSecret* passwords = services_.Passwords(index);
    return passwords && !passwords->Google && !passwords->Microsoft;
}

bool InboxAvailability::CurrentPair(const CalendarPair& pair) const {
    const auto space = CalendarSpace();
    if (!space || *space != pair.Space || pair.A == pair.B) return false;
    if (!CalendarAvailable(pair.A) || !CalendarAvailable(pair.B)) return false;
    const auto& accounts = window_.Accounts();
    return accounts[static_cast<std::size_t>(pair.A)] == pair.From && accounts[static_cast<std::size_t>(pair.B)] == pair.To;
}

void InboxAvailability::Choose(const std::optional<std::string>& space, int a, int b) {
    if (!CalendarAvailable(a) || !CalendarAvailable(b) || a == b || !space || CalendarSpace() != space) return;
    const auto& accounts = window_.Accounts();
    AvailabilityPair = CalendarPair{*space, a, b, accounts[static_cast<std::size_t>(a)],
                                    accounts[static_cast<std::size_t>(b)], false};
    AvailabilityPreview.reset();
    window_.Draw();
}

void InboxAvailability::Run(Operation operation) {
    if (runCloud) runCloud(std::move(operation));
}

std::vector<AvailabilityRule> InboxAvailability::AvailabilityRules() {
    const auto space = CalendarSpace();
    if (!space) return {};
    if ((!rules_ || rules_->first != *space) && !reading_) RefreshRules();
    if (!rules_ || rules_->first != *space) return {};
    return rules_->second;
}

bool InboxAvailability::RuleExists(const std::string& space, int a, int b) const {
    if (!rules_ || rules_->first != space) return false;
    return std::any_of(rules_->second.begin(), rules_->second.end(),
                       [&](const AvailabilityRule& r) { return r.Space == space && r.Source == a && r.Target == b; });
}

void InboxAvailability::Forget(const AvailabilityRule& rule) {
    if (rules_) std::erase(rules_->second, rule);
}

void InboxAvailability::RefreshRules(std::function<void()> done) {
    const auto space = CalendarSpace();
    const auto store = window_.Store();
    if (!space || !store) {
        const bool had = rules_.has_value();
        rules_.reset();
        if (had) window_.Draw();
        if (done) done();
        return;
    }
    reading_ = true;
    RunInBackground<std::vector<AvailabilityRule>>(
        &window_.Surface(), [store, space] { return store->AvailabilityRules(*space, std::nullopt); },
        [this, store, space, done](std::vector<AvailabilityRule> rules) {
            reading_ = false;
            // A store or space that changed meanwhile is read again by the next redraw.
            if (window_.Store() == store && CalendarSpace() == space) {
                const bool changed = !rules_ || rules_->first != *space || rules_->second != rules;
                rules_ = std::make_pair(*space, std::move(rules));
                if (changed) window_.Draw();
            }
            if (done) done();
        },
        [this, done](std::exception_ptr) {
            // The rows keep what was read before; the next change reads again.
            reading_ = false;
            if (done) done();
        });
}

QWidget* InboxAvailability::AvailabilityPanel() {
    WindowServices& w = window_;
    const auto space = CalendarSpace();
    if (!space) return nullptr;
    if ((!rules_ || rules_->first != *space) && !reading_) RefreshRules();
    std::vector<int> candidates;
    for (int i = 0; i < static_cast<int>(w.Accounts().size()); ++i)
        if (CalendarAvailable(i)) candidates.push_back(i);
    if (candidates.size() < 2) return nullptr;
    if (!AvailabilityPair || !CurrentPair(*AvailabilityPair)) {
        QAbstractButton* open = OneLine(
            w.Cmd(w.T(kTitle), [this, space, a = candidates[0], b = candidates[1]] { Choose(space, a, b); }, "secondary"),
            false);
        open->setObjectName("AvailabilityOpen");
        return open;
    }
    const CalendarPair pair = *AvailabilityPair;
    const CalendarSources sources = calendar_.Sources();
    const auto name = [&](int account) { return sources.SourceName(account); };

    std::vector<QWidget*> parts;
    parts.push_back(w.Heading(w.T(kTitle), 17));
    for (QWidget* part : PairPickers(w, candidates, pair.A, pair.B, name, "Availability",
                                     [this, space](int a, int b) { Choose(space, a, b); }))
        parts.push_back(part);
    QLabel* explanation = w.Txt(
        w.T(pair.Details ? "Les 30 prochains jours, hors heures déjà occupées. Les rendez-vous privés, invitations et "
                           "créneaux partiels ou superposés restent anonymes."
                         : "Un calendrier par compte. Seules les heures occupées des 30 prochains jours seront "
                           "copiées, sans détails ni invitations. Les heures déjà occupées sont exclues."),
        false, "Ink", 13);
    explanation->setWordWrap(true);
    parts.push_back(explanation);
    auto* details = w.Switch(
        w.T("Inclure le titre et le lieu"),
        w.T("Ces informations seront visibles dans le calendrier de destination. Les notes, pièces jointes et "
            "participants sont exclus."),
        pair.Details,
        [this, pair](bool on) {
            if (AvailabilityPair != pair) return;
            AvailabilityPair->Details = on;
            AvailabilityPreview.reset();
        },
        [this] { window_.Draw(); });
    details->setObjectName("AvailabilityDetails");
    parts.push_back(details);
    if (AvailabilityPreview && AvailabilityPreview->Pair == pair) {
        parts.push_back(Review(pair, *AvailabilityPreview));
    } else {
        QAbstractButton* preview = w.Cmd(
            w.T("Aperçu"),
            [this, pair] {
                Run([this, pair](Done done) {
                    if (actions.Copy) actions.Copy(pair, std::nullopt, false, std::move(done));
                    else done(nullptr);
                });
            },
            "primary");
        preview->setObjectName("AvailabilityPreview");
        parts.push_back(preview);
    }
    QAbstractButton* cancel = w.Cmd(
        w.T("Annuler"),
        [this] {
            AvailabilityPair.reset();
            AvailabilityPreview.reset();
            window_.Draw();
        },
        "secondary");
    cancel->setObjectName("AvailabilityCancel");
    parts.push_back(cancel);
    QWidget* panel = w.Stack(parts, 10);
    panel->setObjectName("AvailabilityPanel");
    return panel;
}

QString InboxAvailability::SlotText(const CalendarFile::BusySlot& slot, bool details) const {
    const QLocale culture(QString::fromLatin1(CultureOf(window_.Language())));
    const auto local = [&](const DateTime& t) {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(t.ToUtc().Seconds(), Qt::UTC).toLocalTime();
        return culture.toString(at, QLocale::ShortFormat);
    };
    QString text = local(slot.From) + QStringLiteral(" – ") + local(slot.To);
    if (details) {
        text += QStringLiteral(" · ") +
                (Blank(slot.Title) ? window_.T("Indisponible") : QString::fromStdString(*slot.Title));
        if (!Blank(slot.Place)) text += QStringLiteral(" · ") + QString::fromStdString(*slot.Place);
    }
    return text;
}

QWidget* InboxAvailability::Review(const CalendarPair& pair, const AvailabilityReview& review) {
    WindowServices& w = window_;
    const auto& busy = *review.Slots;
    const auto selected = review.Selected;
    std::vector<QWidget*> boxes;
    std::vector<QPointer<QCheckBox>> checks;
    for (std::size_t i = 0; i < busy.size(); ++i) {
        const QString text = SlotText(busy[i], pair.Details);
        QCheckBox* box = w.Check(text, 14);
        box->setObjectName("AvailabilitySlot");
        box->setAccessibleName(text);
        box->setChecked(selected->contains(i));
        boxes.push_back(box);
        checks.emplace_back(box);
    }
    QScrollArea* list = w.Scroll(w.Stack(boxes, 6));
    list->setWidgetResizable(true);
    list->setMaximumHeight(240);
    list->setObjectName("AvailabilitySlots");
    QLabel* counter = w.Txt({}, true, "Ink", 14);
    counter->setObjectName("AvailabilityCount");
    std::vector<QWidget*> parts{list, counter};

    QAbstractButton* copy = w.Cmd(
        w.T("Copier"),
        [this, pair, review] {
            Run([this, pair, review](Done done) {
                if (actions.Copy) actions.Copy(pair, review, false, std::move(done));
                else done(nullptr);
            });
        },
        "primary");
    copy->setObjectName("AvailabilityCopy");
    parts.push_back(copy);
    QPointer<QAbstractButton> follow;
    if (!RuleExists(pair.Space, pair.A, pair.B)) {
        QLabel* note = w.Txt(w.T("Le suivi inclut les futurs créneaux. À chaque relève sur cet appareil, les copies "
                                 "devenues inutiles seront marquées libres et annulées. Les originaux restent intacts. "
                                 "Pour le sens inverse, activez un second suivi."),
                             false, "Ink", 13);
        note->setWordWrap(true);
        parts.push_back(note);
        follow = w.Cmd(w.T(pair.Details ? "Suivre aussi le titre et le lieu des futurs rendez-vous"
                                        : "Suivre toutes les disponibilités"),
                       [this, pair, review] {
                           Run([this, pair, review](Done done) {
                               if (actions.Copy) actions.Copy(pair, review, true, std::move(done));
                               else done(nullptr);
                           });
                       },
                       "secondary");
        OneLine(follow, w.Narrow());
        follow->setObjectName("AvailabilityFollow");
        parts.push_back(follow);
    }
    const int language = w.Language();
    const QPointer<QLabel> count(counter);
    const QPointer<QAbstractButton> copying(copy);
    const std::size_t total = busy.size();
    auto update = [count, copying, follow, selected, total, language] {
        if (count)
            count->setText(QString::fromStdString(FormatText(language, "Créneaux sélectionnés · {0} / {1}",
                                                             static_cast<int>(selected->size()), static_cast<int>(total))));
        if (copying) copying->setEnabled(!selected->empty());
        if (follow) follow->setEnabled(selected->size() == total);
    };
    for (std::size_t i = 0; i < checks.size(); ++i)
        QObject::connect(checks[i], &QCheckBox::toggled, checks[i], [selected, i, update](bool on) {
            if (on) selected->insert(i);
            else selected->erase(i);
            update();
        });
    update();
    return w.Stack(parts, 10);
}

QWidget* InboxAvailability::AvailabilityRow(const AvailabilityRule& rule) {
    WindowServices& w = window_;
    const auto& accounts = w.Accounts();
    const auto address = [&](int index) {
        return index >= 0 && static_cast<std::size_t>(index) < accounts.size()
                   ? QString::fromStdString(accounts[static_cast<std::size_t>(index)].Address)
                   : QString();
    };
    const QString title = w.T(rule.IncludeDetails ? "Titre, lieu et disponibilités" : "Disponibilités uniquement") +
                          QStringLiteral(" · ") + address(rule.Source) + QStringLiteral(" → ") + address(rule.Target);
    QLabel* heading = w.Txt(title, true, "Ink", 14);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    std::vector<QWidget*> parts{heading};
    if (rule.Paused) {
        QLabel* paused = w.Txt(w.T(kPaused), false, "Ink", 13);
        paused->setWordWrap(true);
        parts.push_back(paused);
        QAbstractButton* retry = w.Cmd(
            w.T("Réessayer"),
            [this, rule] {
                Run([this, rule](Done done) {
                    if (actions.Resume) actions.Resume(rule, std::move(done));
                    else done(nullptr);
                });
            },
            "secondary");
        retry->setObjectName("AvailabilityRetry");
        parts.push_back(retry);
    }
    QAbstractButton* stop = w.Cmd(
        w.T("Arrêter le suivi"),
        [this, rule] {
            if (actions.Stop) actions.Stop(rule);
        },
        "secondary");
    stop->setObjectName("AvailabilityStop");
    parts.push_back(stop);
    QWidget* row = w.Stack(parts, 6);
    row->setObjectName("AvailabilityRow");
    return row;
}

}  // namespace tarnwick
