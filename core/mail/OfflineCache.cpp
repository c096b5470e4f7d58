#include "mail/OfflineCache.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include "mail/ImapFetch.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "mail/MessageParts.h"
#include "reader/MailHtml.h"
#include "store/FilePart.h"
#include "store/MessageKey.h"

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// A wanted batch stays small so that the window's choice is asked again soon; a queue batch is one
// FETCH of summaries.
constexpr std::size_t kWantedBatch = 16, kQueueBatch = 32;
// Small messages are taken whole, several in one request; a store batch holds up to six documents.
constexpr std::uint64_t kSmallMessage = 262'144;
constexpr std::size_t kStoreBatch = 5;

// Every leaf is shown inline: text, or an image the reader can draw.
bool Displayable(const ImapBodyPart& root) {
    const std::vector<const ImapBodyPart*> leaves = root.Leaves();
    return std::all_of(leaves.begin(), leaves.end(), [](const ImapBodyPart* part) {
        return !part->Attachment && (part->Type == "text" || MailHtml::SupportedImage(part->MediaType()));
    });
}

bool Small(const ImapSummary& summary) {
    return summary.Size && *summary.Size >= 1 && *summary.Size <= kSmallMessage && summary.Body &&
           Displayable(*summary.Body);
}

// The UID of a key of the folder open with this UIDVALIDITY; none for a key of another UIDVALIDITY or
// without a usable UID.
std::optional<std::uint32_t> UidIn(const std::string& key, std::uint32_t validity) {
    const auto fields = MessageKey::Split(key);
    if (!fields || fields->Validity != validity || fields->Uid == 0) return std::nullopt;
    return fields->Uid;
}

std::int32_t Count(std::int64_t n) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 0, INT32_MAX));
}

}  // namespace

OfflineCache::OfflineCache(const MailTransport& transport) : transport_(transport), profile_(transport.Profile()) {}

void OfflineCache::Prefetch(OfflineCacheStore& store, int account, const WantedIds& wanted, std::stop_token stop,
                            const CacheReport& report) const {
    if (profile_.Pop || !store.Holds(account, profile_)) return;
    const auto [stored, total] = store.DocumentProgress(account);
    const MailCacheProgress progress{Count(stored), Count(total), false, false};
    if (report) report(progress);
    if (progress.Stored == progress.Total) return;

    bool lowSpace = false;
    auto finish = [&] {
        if (!report || stop.stop_requested()) return;
        const auto [now, all] = store.DocumentProgress(account);
        report(MailCacheProgress{Count(now), Count(all), now < all, lowSpace});
    };
    try {
        lowSpace = FetchMissing(store, account, wanted, stop, progress, report);
    } catch (...) {
        // The meter still learns where the pass stopped; the pass's own failure is the one to report.
        try {
            finish();
        } catch (...) {
        }
        throw;
    }
    finish();
}

bool OfflineCache::FetchMissing(OfflineCacheStore& store, int account, const WantedIds& wanted,
                                std::stop_token stop, MailCacheProgress progress, const CacheReport& report) const {
    Clock::time_point lastReport = Clock::now();
    std::unordered_map<std::int64_t, std::string> pending;
    std::deque<std::int64_t> queue;
    for (auto& [id, key] : store.MissingDocuments(account))
        if (pending.emplace(id, std::move(key)).second) queue.push_back(id);
    if (pending.empty()) return false;

    const std::unique_ptr<CacheVolume> volume = store.CacheDrive();
    ImapClient client;  // dropped without LOGOUT however the run ends
    transport_.Login(client, false, stop);
    std::set<std::string> failedFolders;
    std::optional<ImapMailbox> current;
    std::vector<DocumentItem> buffer;

    auto storeBuffer = [&] {
        ThrowIfCancelled(stop);
        const int n = store.StoreDocuments(account, buffer);
        buffer.clear();
        progress.Stored = std::min(progress.Total, Count(static_cast<std::int64_t>(progress.Stored) + n));
        if (report && Clock::now() - lastReport >= CacheReportInterval) {
            report(progress);
            lastReport = Clock::now();
        }
    };

    while (!pending.empty()) {
        ThrowIfCancelled(stop);
        if (volume->AvailableFreeSpace() < CacheFreeSpace) return true;
        while (!queue.empty() && !pending.contains(queue.front())) queue.pop_front();

        std::vector<std::int64_t> batch;
        if (wanted)
            for (std::int64_t id : wanted()) {
                if (batch.size() == kWantedBatch) break;
                if (pending.contains(id) && std::find(batch.begin(), batch.end(), id) == batch.end()) batch.push_back(id);
            }
        if (batch.empty())
            batch.assign(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(std::min(kQueueBatch, queue.size())));

        const std::string path = MessageKey::PathOf(pending.at(batch.front()));
        if (failedFolders.contains(path)) {
            pending.erase(batch.front());
            continue;
        }
        if (!current || current->Path != path) {
            try {
                current = client.Open(path, true, stop);
            } catch (const ImapCommandException&) {
                // No such folder, no access, or a refusal: the rest of its messages leave one a turn.
                failedFolders.insert(path);
                current.reset();
                continue;
            }
        }

        // UID → (key, id) of the batch's messages in this folder. A key of another UIDVALIDITY names
        // nothing here any more: the next synchronisation replaces it.
        std::map<std::uint32_t, std::pair<std::string, std::int64_t>> uids;
        for (std::int64_t id : batch) {
            auto at = pending.find(id);
            if (at == pending.end() || MessageKey::PathOf(at->second) != path) continue;
            std::string key = std::move(at->second);
            pending.erase(at);
            if (const auto uid = UidIn(key, current->UidValidity)) uids.try_emplace(*uid, std::move(key), id);
        }
        if (uids.empty()) continue;

        std::vector<std::uint32_t> wantedUids;
        for (const auto& [uid, entry] : uids) wantedUids.push_back(uid);
        std::map<std::uint32_t, ImapSummary> summaries;
        for (ImapSummary& s : FetchSummaries(client, wantedUids, FetchItem::Parts | FetchItem::Size, stop))
            if (s.Uid != 0) summaries.try_emplace(s.Uid, std::move(s));

        std::set<std::uint32_t> small;
        for (const auto& [uid, entry] : uids)
            if (auto s = summaries.find(uid); s != summaries.end() && Small(s->second)) small.insert(uid);
        // One request for all of them pays only when there are several.
        if (small.size() >= 2) {
            try {
                const std::vector<std::uint32_t> list(small.begin(), small.end());
                for (auto& [uid, raw] : FetchSources(client, list, stop)) {
                    auto entry = uids.find(uid);
                    if (!small.contains(uid) || entry == uids.end()) continue;
                    try {
                        buffer.push_back({entry->second.first, MailDocument::FromSource(raw), entry->second.second});
                        uids.erase(entry);
                    } catch (const FormatException&) {
                        // Read part by part below.
                    }
                }
            } catch (const ImapCommandException&) {
                // Read part by part below.
            }
            storeBuffer();
        }

        for (const auto& [uid, entry] : uids) {
            ThrowIfCancelled(stop);
            auto s = summaries.find(uid);
            if (s == summaries.end()) continue;
            MailDocument document;
            try {
                document = MessageParts::Read(client, s->second, stop);
            } catch (const InvalidDataException&) {
                continue;  // a message or part the server did not return: next run
            } catch (const FormatException&) {
                continue;
            }
            ThrowIfCancelled(stop);
            // A partial body is shown from the server each time, never cached.
            if (document.PreviewNotice) continue;
            const bool images = !document.Images->empty();
            buffer.push_back({entry.first, std::move(document), entry.second});
            if (buffer.size() > kStoreBatch || images || Clock::now() - lastReport >= CacheReportInterval)
                storeBuffer();
        }
        if (!buffer.empty()) storeBuffer();
    }
    return false;
}

}  // namespace tarnwick
