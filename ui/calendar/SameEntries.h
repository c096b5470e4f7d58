#pragma once
// Whether two cached lists of one service show the same thing, so that a sync or a refresh that finds
// them so writes nothing and redraws nothing (a redraw drops the scroll position and ends a
// multi-selection). Entries compare as records; two contact entries whose cards were parsed apart (the
// card compares its field table by identity) are the same when their texts, their Graph ids and folder,
// the cards' URL, ETag and kept text are equal and the field tables hold the same fields with the same
// values in any order. Linear, stops at the first difference.
#include <vector>

#include "calendar/DavEntry.h"

namespace tarnwick {

bool SameEntries(const std::vector<DavEntry>& a, const std::vector<DavEntry>& b);

}  // namespace tarnwick
