#include "store/SampleMail.h"

#include <mutex>

namespace tarnwick {
namespace {

// The names other than the first never change; the first two settings are written by the UI thread and
// read by list code on worker threads.
std::mutex gMutex;
std::string gFirstName = "Perso";
std::string gFirstColor = "#2563EB";
constexpr std::array<std::string_view, SampleMail::kMailboxes> kNames = {"Perso", "Studio", "Association",
                                                                         "Projets", "Club"};

}  // namespace

std::string SampleMail::MailboxName(int mailbox) {
    if (mailbox < 0 || mailbox >= kMailboxes) return {};
    if (mailbox == 0) {
        std::lock_guard lock(gMutex);
        return gFirstName;
    }
    return std::string(kNames[static_cast<std::size_t>(mailbox)]);
}

void SampleMail::SetFirstMailboxName(std::string name) {
    std::lock_guard lock(gMutex);
    gFirstName = std::move(name);
}

std::string SampleMail::FirstMailboxColor() {
    std::lock_guard lock(gMutex);
    return gFirstColor;
}

void SampleMail::SetFirstMailboxColor(std::string color) {
    std::lock_guard lock(gMutex);
    gFirstColor = std::move(color);
}

int SampleMail::PersonOf(std::string_view sender) {
    for (int i = 0; i < kSenders; ++i)
        if (kSenderNames[static_cast<std::size_t>(i)] == sender) return i;
    return 0;
}

}  // namespace tarnwick
