#pragma once
// One prepared document to store for the message row (Id) that holds Key: what the reading pane and
// the offline cache hand to AccountCache::StoreDocuments.
#include <cstdint>
#include <string>

#include "reader/MailDocument.h"

namespace tarnwick {

struct DocumentItem {
    std::string Key;
    MailDocument Document;
    std::int64_t Id = 0;
};

}  // namespace tarnwick
