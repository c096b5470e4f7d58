#pragma once
// The import and export page's window tests: the real window offscreen over a real encrypted profile
// with one mail account, local contacts and events, and the test's own storage
// provider in place of the file dialogs. Files are handed in as memory items (a stream, no local path),
// as items that fail when opened, or as files on disk.
#include <QAbstractButton>
#include <QLabel>
#include <QListView>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "archive/StorageProvider.h"
#include "archive/tests/TestStorage.h"
#include "base/DataStream.h"
#include "shell/JobsView.h"
#include "shell/PageRouter.h"
#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "transfer/InboxTransfer.h"

namespace tarnwick::testing {

// A chosen file read through its stream; fails: opening it fails as an unreadable file does.
class MemoryItem final : public StorageItem {
public:
    MemoryItem(QString name, std::string bytes, bool fails = false)
        : name_(std::move(name)), bytes_(std::move(bytes)), fails_(fails) {}
    QString Name() const override { return name_; }
    std::optional<std::filesystem::path> LocalPath() const override { return std::nullopt; }
    std::unique_ptr<DataStream> OpenRead() override {
        if (fails_) throw IOException("unreadable");
        return std::make_unique<MemoryStream>(Bytes(bytes_.begin(), bytes_.end()));
    }
    std::unique_ptr<DataStream> OpenWrite() override { throw NotSupportedException(); }

private:
    QString name_;
    std::string bytes_;
    bool fails_;
};

inline ContactCard Card(const std::string& name, const std::string& email) {
    return ContactCard::Parse("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nEMAIL:" + email + "\r\nEND:VCARD\r\n");
}

inline std::string Vcf(const std::vector<std::pair<std::string, std::string>>& people) {
    std::string text;
    for (const auto& [name, email] : people)
        text += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nEMAIL:" + email + "\r\nEND:VCARD\r\n";
    return text;
}

inline std::string VEvent(const std::string& uid, const std::string& title, const std::string& more = {}) {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20270101T000000Z\r\nDTSTART:20270110T090000Z\r\nDTEND:20270110T100000Z\r\nSUMMARY:" +
           title + "\r\n" + more + "END:VEVENT\r\n";
}

inline std::string Ics(const std::string& events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n" + events + "END:VCALENDAR\r\n";
}

// n events uid-<first> ... titled "Événement <i>".
inline std::string Events(int first, int n) {
    std::string events;
    for (int i = first; i < first + n; ++i) events += VEvent("uid-" + std::to_string(i), "Événement " + std::to_string(i));
    return Ics(events);
}

struct TransferWindow : LiveWindow {
    TestStorage* picker = nullptr;

    // The local contacts (name, e-mail) and the events of calendar -1, then the window on page.
    Inbox& Open(int page, const std::vector<std::pair<std::string, std::string>>& people = {},
                const std::string& localEvents = {}) {
        // One mail account, as the organizer pages need a bound profile; no "Moi" row.
        Seed({{Account("alice"), "secret"}}, {{"me_removed", 1}});
        {
            AccountCache store(Profile());
            for (std::size_t i = 0; i < people.size(); ++i)
                store.SaveLocalContact("c" + std::to_string(i), Card(people[i].first, people[i].second), false);
            if (!localEvents.empty()) {
                const auto files = CalendarFile::Import(localEvents).files;
                store.ImportEvents(-1, files);
            }
        }
        ConnectionPool::ClearAll();
        Inbox& w = Make();
        EXPECT_TRUE(Start());
        auto stand = std::make_unique<TestStorage>();
        picker = stand.get();
        w.Transfers().storage = std::move(stand);
        w.Go(page);
        return w;
    }
    InboxTransfer& Page() const { return inbox->Transfers(); }
    JobsView& Jobs() const { return inbox->Jobs(); }
    // Chooses these files on the open page and waits for the read to end.
    bool Choose(std::vector<std::shared_ptr<StorageItem>> files) {
        picker->files = std::move(files);
        bool done = false;
        Page().ChooseFile([&] { done = true; });
        return WaitUntil([&] { return done; }, 60'000) && WaitUntil([&] { return ShownChild(*inbox, "TransferPage", 3'000) != nullptr; });
    }
    bool Submit() {
        bool done = false;
        Page().Submit([&] { done = true; });
        return WaitUntil([&] { return done; }, 120'000);
    }
    QString Text(const QString& name) const {
        auto* label = ShownChild<QLabel>(*inbox, name, 3'000);
        return label ? label->text() : QString("<none>");
    }
    bool PrimaryEnabled() const {
        auto* button = ShownChild<QAbstractButton>(*inbox, "TransferPrimary", 3'000);
        return button && button->isEnabled();
    }
    // The kind of the notice with this caption (kNoticeInfo, kNoticeError), or -1 when none shows.
    int Noticed(const std::string& caption) const {
        for (const NoticeRef& n : inbox->NoticesFeature().Notices())
            if (n->Caption == caption) return n->Kind;
        for (const NoticeRef& n : inbox->NoticesFeature().Notices()) std::cerr << "notice: " << n->Caption << "\n";
        return -1;
    }
    std::vector<std::string> Captions() const { return LiveWindow::Captions(); }
};

}  // namespace tarnwick::testing
