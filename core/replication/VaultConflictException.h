#pragma once
// Two versions of one replicated item that the replication cannot merge. The message is the item's
// kind ("event", "contact", "signature", "account" or another kind word), not a sentence: the window
// names the item in its own sentence.
#include "base/Errors.h"

namespace tarnwick {

TARNWICK_EXCEPTION(VaultConflictException, Exception);

}  // namespace tarnwick
