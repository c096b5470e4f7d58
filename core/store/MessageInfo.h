#pragma once
// The stored summary of one message, and a message as handed between transport, store and composer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/Bytes.h"
#include "base/Hash.h"

namespace tarnwick {

struct MessageInfo {
    std::string Key;           // the message key within its account
    std::int64_t Date = 0;     // Unix seconds
    std::string From;
    std::string ReplyTo;
    std::string MessageId;
    bool Attached = false;
    std::optional<std::string> Body;        // none until the text is cached
    std::optional<std::string> Recipients;  // none until known
    std::optional<std::string> Cc;          // none until known

    std::string ToString() const;
    bool operator==(const MessageInfo&) const = default;
};

struct CachedMail {
    MessageInfo Info;
    std::string Name;
    std::string Subject;
    bool Unread = false;
    bool Starred = false;
    // The raw MIME bytes when they were downloaded; compared by identity, not by content.
    std::shared_ptr<const Bytes> Original;

    std::string ToString() const;
    bool operator==(const CachedMail&) const = default;
};

}  // namespace tarnwick

template <>
struct std::hash<tarnwick::MessageInfo> {
    std::size_t operator()(const tarnwick::MessageInfo& m) const noexcept {
        std::size_t seed = 0;
        tarnwick::HashCombine(seed, m.Key, m.Date, m.From, m.ReplyTo, m.MessageId, m.Attached, m.Body, m.Recipients,
                              m.Cc);
        return seed;
    }
};

template <>
struct std::hash<tarnwick::CachedMail> {
    std::size_t operator()(const tarnwick::CachedMail& c) const noexcept {
        std::size_t seed = 0;
        tarnwick::HashCombine(seed, c.Info, c.Name, c.Subject, c.Unread, c.Starred, c.Original);
        return seed;
    }
};
