#pragma once
// The people the contacts page shows in the demonstration (no profile bound: the gallery, "--view",
// "--preview"): a few contacts of this device, one of them a favourite with a photo, and cards of the
// first two sample mailboxes' books, with a work and a home address so every filter tab has rows.
#include <vector>

#include "contacts/Person.h"

namespace tarnwick {

std::vector<Person> SamplePeople();

}  // namespace tarnwick
