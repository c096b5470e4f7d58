#pragma once
// The sender-details summary of one message: who wrote to whom, when, from which envelope domain,
// signed by which domains, whether the first relay took it over TLS, and Gmail's importance mark.
#include <optional>
#include <string>
#include <string_view>

#include "base/DateTimeOffset.h"

typedef struct _GMimeHeaderList GMimeHeaderList;

namespace tarnwick {

struct MessageHeaders {
    std::optional<std::string> From;
    std::optional<std::string> ReplyTo;
    std::optional<std::string> To;
    std::optional<std::string> Cc;
    std::optional<DateTimeOffset> Date;
    std::optional<std::string> Subject;
    std::optional<std::string> EnvelopeDomain;  // domain of the Return-Path address
    std::optional<std::string> SigningDomains;  // DKIM d= domains, first spelling kept, joined by ", "
    bool RelayTls = false;                      // the first "from" Received line says "with ESMTPS"
    bool Important = false;

    // The summary of a message's header list, in the parser's order. important is the caller's flag
    // (the IMAP fetch passes Gmail's \Important label).
    static MessageHeaders Parse(GMimeHeaderList* headers, bool important);
    // The same for a raw header block (or a whole message: the body is ignored).
    static MessageHeaders Parse(std::string_view headerBlock, bool important);

    std::string ToString() const;
    bool operator==(const MessageHeaders&) const = default;
};

}  // namespace tarnwick
