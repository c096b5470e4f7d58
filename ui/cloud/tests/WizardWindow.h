#pragma once
// The real window offscreen with the fake sync service as the hosted service, and what the wizard's
// tests do on its pages as a user would: find a box by its label and a button by its name, type, click.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "cloud/CloudWizard.h"
#include "cloud/tests/HostedFake.h"
#include "shell/Inbox.h"
#include "shell/tests/LiveWindow.h"

namespace tarnwick::cloud_test {

inline const FakeSyncService& Fake() { return HostedFake::Get().fake; }

struct WizardWindow : tarnwick::testing::LiveWindow {
    WizardWindow() { HostedFake::Get(); }
    Inbox& Open(const std::vector<std::pair<tarnwick::Profile, std::string>>& accounts = {},
                std::vector<std::string> args = {}) {
        std::filesystem::create_directories(Profile());
        if (!accounts.empty()) Seed(accounts);
        Inbox& w = Make(std::move(args));
        EXPECT_TRUE(Start(!accounts.empty()));
        ClearNotices();
        return w;
    }
    CloudWizard& Wizard() const { return inbox->Wizard(); }
    // Lets the clicks' deferred actions and the redraws run.
    static void Settle() { QTest::qWait(100); }
    QLineEdit* Box(const QString& name) const {
        for (QLineEdit* box : inbox->findChildren<QLineEdit*>())
            if (box->accessibleName() == name && box->isVisibleTo(inbox.get())) return box;
        return nullptr;
    }
    QAbstractButton* Button(const QString& name) const {
        for (QAbstractButton* button : inbox->findChildren<QAbstractButton*>())
            if (button->objectName() == name && button->isVisibleTo(inbox.get())) return button;
        return nullptr;
    }
    bool Shows(const QString& text) const {
        for (const QLabel* label : inbox->findChildren<QLabel*>())
            if (label->text() == text && label->isVisibleTo(inbox.get())) return true;
        return false;
    }
    void Click(const QString& name) const {
        QAbstractButton* button = Button(name);
        ASSERT_NE(button, nullptr) << name.toStdString() << " page " << inbox->Page() << " wizard " << Wizard().CurrentWizardPage << " busy " << Wizard().WizardBusy;
        QTest::mouseClick(button, Qt::LeftButton);
        Settle();
    }
    void Type(const QString& box, const QString& text) const {
        QLineEdit* input = Box(box);
        ASSERT_NE(input, nullptr) << box.toStdString();
        input->clear();
        QTest::keyClicks(input, text);
    }
    // Page 1 filled as a user would, then "Vérifier mon adresse".
    void RequestWith(const QString& password) const {
        Type("Mot de passe · 12 caractères minimum", password);
        Type("Confirmer le mot de passe", password);
        Click("WizardRequestCode");
    }
    // Page 1 with its fields set.
    void Form(const std::string& address, const std::string& password = "correct horse battery") const {
        Wizard().WizardPage(1);
        Wizard().WizardAddress = address;
        Wizard().WizardPassword = Wizard().WizardPasswordConfirmation = password;
    }
    bool Idle() const {
        return WaitUntil([this] { return !Wizard().WizardBusy; });
    }
};

}  // namespace tarnwick::cloud_test
