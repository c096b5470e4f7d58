/*
 * Builds the rules list and the new-rule form of the settings, and writes the changes made there
 * to the store. With a store, the rules, folders and confirmed names of an account are read in the
 * background into a per-account state, and the page is drawn at once and again when they arrive.
 * Without a store the same pages work on sample rules in memory. Changes go to the store first and
 * reach the per-account state only after the store has answered, so a failed write leaves the
 * shown state as it was. Both pages share one editor, whose contents outlive the widgets and
 * survive a redraw.
 */
#include "rules/InboxRules.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "shell/Background.h"
#include "shell/PageNumbers.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;

namespace {
// Shown both when the editor's own check refuses the rule and when the store turns out to hold a
// rule of that name already.
constexpr const char* kRefused = "Saisissez une condition et un nom unique.";
constexpr const char* kNoFolder = "Dossier personnel IMAP indisponible.";
}  // namespace

// The folders of these samples are the ones DestinationList offers without a store, so sample
// rules and new ones point to the same three destinations.
InboxRules::InboxRules(WindowServices& window, PagesView& pages) : window_(window), pages_(pages) {
    samples_ = {{"Factures", "Objet", "facture", "Comptabilité", true},
                {"Clients", "De", "studio", "Clients", true},
                {"Lettres d’information", "Objet", "lettre", "À lire", false}};
}

// Pages ask for an account's state before anything has been read for it, so the entry is reached
// by indexing, and its Loaded flag tells whether it holds real data.
InboxRules::AccountRules& InboxRules::Of(int account) { return accounts_[account]; }

// Returns a reference into state that a finished load replaces and a created rule extends. Use it
// at once or copy the rule; do not keep it across a background call.
const std::vector<MailRule>& InboxRules::ShownRules(int account) {
    return window_.StoreBound() ? Of(account).Rules : samples_;
}

void InboxRules::Redraw() {
    WindowServices& w = window_;
    // The draw waits for the event loop, so the caller finishes before its widgets are rebuilt.
    // The page is tested again inside the timer because the user may have left in between, and
    // another page must not be redrawn for a change in the rules.
    if (w.Page() == kRules || w.Page() == kRuleDetail) QTimer::singleShot(0, &w.Surface(), [&w] {
            if (w.Page() == kRules || w.Page() == kRuleDetail) w.Draw();
        });
}

void InboxRules::Load(int account) {
    WindowServices& w = window_;
    AccountRules& state = Of(account);
    // Each draw of an unloaded account comes through here, so without this guard a redraw during
    // the read would start a second one.
    if (state.Loading) return;
    state.Loading = true;
    RunInBackground<AccountRules>(
        &w.Surface(),
        [store = w.Store(), account] {
            // The result is collected in a separate object and the shared state is not touched
            // from the worker; it changes only when the finished result is handed over.
            AccountRules loaded;
            loaded.Loaded = true;
            loaded.Rules = store->RulesFor(account);
            loaded.Confirmed = store->AllowedRules(account);
            // The store lists the folders of all accounts, while the destinations offered must
            // belong to this one.
            for (MailFolder& folder : store->Folders())
                if (folder.Account == account) loaded.Folders.push_back(std::move(folder));
            return loaded;
        },
        [this, account](AccountRules loaded) {
            // Uses the account the read was started for, which may no longer be the one chosen in
            // the settings.
            Of(account) = std::move(loaded);
            Redraw();
        },
        [this, account](std::exception_ptr failure) {
            // Loaded stays as it was, so the next draw of a rules page tries the read again.
            // Leaving Loading set would block that retry for good.
            Of(account).Loading = false;
            window_.Error(failure);
        });
}

std::vector<std::string> InboxRules::DestinationList(int account) {
    // Folders is empty until the load has finished, so the list can be empty at first and fill
    // with the redraw that follows.
    if (window_.StoreBound()) return RuleEditor::Destinations(Of(account).Folders, account);
    return {"Clients", "Comptabilité", "À lire"};
}

std::vector<RuleSample> InboxRules::RuleSamples() {
    const WindowServices& w = window_;
    return {{w.T("Devis pour les affiches").toStdString(), "Nadia Keller"},
            {w.T("Facture de juin").toStdString(), "Studio Verso"},
            {w.T("Invitation").toStdString(), "Julien Favre"}};
}

QWidget* InboxRules::Rules() {
    WindowServices& w = window_;
    const int account = pages_.settingsAccount;
    // The load does not hold up the page: it is drawn right away with what is known, possibly no
    // rules, and Load redraws it when the data arrives.
    if (w.StoreBound() && !Of(account).Loaded) Load(account);
    return w.Page() == kRules ? RuleList() : RuleDetail();
}

// The index is the rule's position in ShownRules and must be valid, since it is not checked here.
// With a store, an enabled rule gets a second part below its switch: the permission to file
// messages, or a note that its folder cannot be used.
QWidget* InboxRules::RuleRow(int account, int index) {
    WindowServices& w = window_;
    const MailRule rule = ShownRules(account)[static_cast<std::size_t>(index)];
    // The first sample gives "Objet contient « facture »" in French, with "→  Comptabilité" on the
    // line below. The field name is translated, while the pattern and the folder are shown as
    // entered.
    const QString detail = QString::fromStdString(FormatText(w.Language(), "{0} contient « {1} »",
                                                             w.T(rule.Field).toStdString(), rule.Pattern)) +
                           "\n→  " + QString::fromStdString(rule.Folder);
    const QString title = RuleEditor::Title(index, rule);
    if (!w.StoreBound()) {
        // The demonstration's switches live in memory only.
        return w.Switch(title, detail, rule.Enabled, [this, index](bool on) {
            samples_[static_cast<std::size_t>(index)].Enabled = on;
        });
    }
    QWidget* enabled = w.Switch(title, detail, rule.Enabled, [this, index](bool on) { SetRuleEnabled(index, on); });
    enabled->setObjectName(QString("Rule%1").arg(index));
    // A rule that is switched off offers no permission to file, so its switch stands alone.
    if (!rule.Enabled) return enabled;
    const AccountRules& state = Of(account);
    // The path alone is not enough: the folder must also be one the cache accepts as a rule
    // destination, otherwise the note replaces the second switch.
    const auto folder = std::find_if(state.Folders.begin(), state.Folders.end(), [&](const MailFolder& f) {
        return f.Path == rule.Folder && AccountCache::RuleDestination(f);
    });
    QWidget* second = nullptr;
    if (folder != state.Folders.end()) {
        // Permissions are stored by rule name, which is one reason why names must be unique within
        // an account.
        second = w.Switch(w.T("Classer sur cet appareil"), w.T("Nouveaux messages non lus uniquement"),
                          state.Confirmed.contains(rule.Name), [this, index](bool on) { ConfirmRule(index, on); });
        second->setObjectName(QString("Confirm%1").arg(index));
    } else {
        QLabel* missing = w.Txt(w.T(kNoFolder), false, "Ink", 13);
        missing->setWordWrap(true);
        second = w.Space(missing, 14, 4);
    }
    return w.Stack({enabled, second}, 4);
}

QWidget* InboxRules::RuleList() {
    WindowServices& w = window_;
    const int account = pages_.settingsAccount;
    std::vector<QWidget*> rows;
    const int count = static_cast<int>(ShownRules(account).size());
    for (int i = 0; i < count; ++i) rows.push_back(RuleRow(account, i));
    QAbstractButton* add = w.Cmd(w.T("Nouvelle règle"), [this] {
        WindowServices& window = window_;
        // Clears the form before the detail page is built, because the inputs take their first
        // values from the editor. Without a store the editor keeps its last contents.
        if (window.StoreBound()) editor_.Reset();
        // Go rebuilds the pane that holds this very button, so it waits until the click has
        // returned.
        QTimer::singleShot(0, &window.Surface(), [&window] { window.Go(kRuleDetail); });
    }, "primary", "plus");
    add->setObjectName("NewRule");
    std::vector<QWidget*> parts{
        pages_.Title(w.T("Règles de messagerie"), w.T("Les règles locales sont appliquées dans l’ordre de la liste.")),
        pages_.AccountChoice(), w.Columns("*,Auto", {w.Heading(w.T("À la réception"), 17), add}, 6)};
    // With no rules yet, the card is left out and the page keeps its title, account choice and
    // button.
    if (!rows.empty()) parts.push_back(w.Card(std::move(rows)));
    parts.push_back(w.Hint(w.T("Sur cet appareil"),
                           w.T(w.StoreBound() ? "Après la première relève, la première règle autorisée qui "
                                                "correspond déplace le message sur le serveur IMAP."
                                              : "Les règles seront exécutées à l’ouverture de Tarnwick. Cette "
                                                "démonstration teste uniquement les conditions."),
                           "pc"));
    QWidget* page = w.Stack(std::move(parts), 18);
    page->setObjectName("RulesPage");
    return page;
}

QWidget* InboxRules::RuleDetail() {
    WindowServices& w = window_;
    const int account = pages_.settingsAccount;
    const bool demo = !w.StoreBound();
    QLabel* result = w.Txt({}, false, "Ink", 14);
    result->setObjectName("RuleTest");
    result->setWordWrap(true);
    // Only the demonstration has sample messages to test against; with a store the call does
    // nothing and the label stays empty and hidden.
    const auto test = [this, result, demo] {
        if (!demo) return;
        const std::vector<std::string> found = editor_.Matches(RuleSamples());
        QStringList lines;
        for (const std::string& subject : found) lines << QString::fromStdString(subject);
        result->setText(lines.isEmpty() ? window_.T("Aucun résultat") : lines.join('\n'));
    };
    // The editor may already hold a condition from before a redraw, so the result is worked out
    // once now and not only on the next keystroke.
    test();
    const auto back = [this] {
        QTimer::singleShot(0, &window_.Surface(), [this] { window_.Go(kRules); });
    };
    const std::vector<std::string> destinations = DestinationList(account);
    // Without a destination no rule can be made, so the form is replaced by a note and a way back.
    // The account choice stays, since another account may have folders.
    if (destinations.empty()) {
        QWidget* page = w.Stack({w.Heading(w.T("Nouvelle règle"), 26), pages_.AccountChoice(),
                                 w.Txt(w.T(kNoFolder), false, "Ink", 14),
                                 w.Line({w.Cmd(w.T("Retour"), back, "secondary")}, 0)},
                                17);
        page->setObjectName("RuleDetailPage");
        return page;
    }
    // The editor may hold an index from a longer list, for example after a change of account:
    // index 4 with three destinations becomes 2. This relies on the empty list having been handled
    // above, where the result would be -1.
    editor_.Folder = std::min(editor_.Folder, static_cast<int>(destinations.size()) - 1);
    QComboBox* field = w.Pick({w.T("Objet"), w.T("De")}, editor_.Field, [this, test](int chosen) {
        editor_.Field = chosen;
        test();
    });
    field->setObjectName("RuleField");
    QLabel* contains = w.Txt(w.T("contient"), false, "Ink", 13);
    contains->setAlignment(Qt::AlignVCenter);
    QLineEdit* pattern = w.Input(QString::fromStdString(editor_.Pattern), [this, test](const QString& text) {
        editor_.Pattern = text.toStdString();
        test();
    }, {});
    pattern->setObjectName("RulePattern");
    QStringList paths;
    for (const std::string& path : destinations) paths << QString::fromStdString(path);
    // The folder and the name do not rerun the test; only the field and the pattern do.
    QComboBox* folder = w.Pick(paths, editor_.Folder, [this](int chosen) { editor_.Folder = chosen; });
    folder->setObjectName("RuleFolder");
    QWidget* name = w.Field(w.T("Nom de la règle"), QString::fromStdString(editor_.Name),
                            [this](const QString& text) { editor_.Name = text.toStdString(); });
    if (auto* input = name->findChild<QLineEdit*>()) input->setObjectName("RuleName");
    QWidget* testBox = nullptr;
    if (demo) {
        QLabel* heading = w.Txt(w.T("Test sur 3 messages fictifs"), true, "Accent", 14);
        heading->setWordWrap(true);
        testBox = w.Box(w.Stack({heading, result}, 7), "Active", false, 16, 12);
    } else {
        testBox = result;
        result->hide();
    }
    QAbstractButton* create = w.Cmd(w.T("Créer la règle"), [this] { CreateRule(); }, "primary");
    create->setObjectName("CreateRule");
    QWidget* page = w.Stack(
        {pages_.Title(w.T("Nouvelle règle"), w.T(demo ? "Testez la condition avant de créer la règle."
                                                  : "Choisissez une condition et un dossier du compte.")),
         pages_.AccountChoice(), name,
         w.Section(w.T("Si le message correspond"),
                   w.Box(w.Columns("Auto,Auto,*", {field, contains, pattern}, 8), "Paper", true, 14, 13)),
         w.Section(w.T("Déplacer vers"), folder), testBox,
         w.Columns("*,*", {w.Cmd(w.T("Annuler"), back, "secondary"), create}, 10)},
        17);
    page->setObjectName("RuleDetailPage");
    return page;
}

void InboxRules::CreateRule() {
    WindowServices& w = window_;
    const int account = pages_.settingsAccount;
    // Checks against the rules already in memory, so a duplicate seen here is refused without
    // asking the store.
    if (!editor_.Acceptable(ShownRules(account))) return w.Tell(kRefused);
    const std::vector<std::string> destinations = DestinationList(account);
    if (destinations.empty()) return w.Tell(kNoFolder);
    // The index is limited at both ends before it is used: with three destinations, 5 becomes 2
    // and -1 becomes 0. The empty list must be refused first, because the upper limit would then
    // lie below the lower one.
    const MailRule rule{editor_.Name, editor_.FieldName(), editor_.Pattern,
                        destinations[static_cast<std::size_t>(std::clamp(editor_.Folder, 0, static_cast<int>(destinations.size()) - 1))],
                        true};
    if (!w.StoreBound()) {
        samples_.push_back(rule);
        return w.Go(kRules);
    }
    // A name already stored would only have its switch changed by the store: refused, not reported
    // as created.
    RunInBackground<bool>(
        &w.Surface(),
        [store = w.Store(), account, rule] {
            // The store is read again because the rules in memory may be older than what it holds.
            for (const MailRule& stored : store->RulesFor(account))
                if (stored.Name == rule.Name) return false;
            store->SetRule(account, rule.Name, rule.Field, rule.Pattern, rule.Folder, true);
            return true;
        },
        [this, account, rule](bool created) {
            WindowServices& window = window_;
            if (!created) return window.Tell(kRefused);
            Of(account).Rules.push_back(rule);
            // The user may have moved to another page while the rule was being stored and must not
            // be pulled back to the list.
            if (window.Page() == kRuleDetail) window.Go(kRules);
        },
        [this](std::exception_ptr failure) { window_.Error(failure); });
}

void InboxRules::SetRuleEnabled(int index, bool on) {
    WindowServices& w = window_;
    const int account = pages_.settingsAccount;
    const auto& rules = Of(account).Rules;
    // The index was fixed when the row was drawn, and the account or its rules may have changed
    // since.
    if (index < 0 || index >= static_cast<int>(rules.size())) return;
    const MailRule rule = rules[static_cast<std::size_t>(index)];
    RunInBackground<bool>(
        &w.Surface(),
        [store = w.Store(), account, rule, on] {
            // The store takes the whole rule, so the unchanged fields are passed along with the
            // new switch value.
            store->SetRule(account, rule.Name, rule.Field, rule.Pattern, rule.Folder, on);
            return true;
        },
        [this, account, name = rule.Name, on](bool) {
            // Looks the rule up by name, since its position may have changed or a fresh load may
            // have replaced the list while the store was writing.
            for (MailRule& kept : Of(account).Rules)
                if (kept.Name == name) kept.Enabled = on;
            Redraw();
        },
        [this](std::exception_ptr failure) {
            window_.Error(failure);
            Redraw();  // the switch shows the stored state again
        });
}

void InboxRules::ConfirmRule(int index, bool on) {
    WindowServices& w = window_;
    const int account = pages_.settingsAccount;
    const AccountRules& state = Of(account);
    if (index < 0 || index >= static_cast<int>(state.Rules.size())) return;
    const MailRule rule = state.Rules[static_cast<std::size_t>(index)];
    const auto folder = std::find_if(state.Folders.begin(), state.Folders.end(),
                                     [&](const MailFolder& f) { return f.Path == rule.Folder; });
    // Without a matching folder there is nothing to allow the rule for, and nothing is written.
    if (folder == state.Folders.end()) return;
    struct Answer {
        bool Written = false;
        std::unordered_set<std::string> Confirmed;
    };
    RunInBackground<Answer>(
        &w.Surface(),
        [store = w.Store(), account, rule, destination = *folder, on] {
            Answer answer;
            // The permission is given together with the condition and the folder as they were when
            // the switch was used, all copied before the work began.
            answer.Written = store->AllowRule(account, rule.Name, rule.Field, rule.Pattern, destination, on);
            // The names are read back after the write, so the page shows what the store holds even
            // when the permission was refused.
            answer.Confirmed = store->AllowedRules(account);
            return answer;
        },
        [this, account](Answer answer) {
            // A refusal is reported, and the steps below still run: the redraw puts the switch
            // back to the stored state.
            if (!answer.Written) window_.Tell(kNoFolder);
            Of(account).Confirmed = std::move(answer.Confirmed);
            Redraw();
        },
        [this](std::exception_ptr failure) {
            window_.Error(failure);
            Redraw();
        });
}

}  // namespace tarnwick
