#pragma once
// The organizer service an automated job works on; its member name is part of the lease key texts.
namespace tarnwick {

enum class DavKind : int { Contacts = 0, Calendar = 1 };

}  // namespace tarnwick
