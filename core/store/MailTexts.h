#pragma once
// The texts of a message row in the window's language: the fields the message-list template binds to
// and the row's accessible name. Their catalog rows are used directly: a catalog without them fails with
// KeyNotFoundException.
#include <string>
#include <string_view>

#include "store/Header.h"

namespace tarnwick {

// The row's short date or time ("dd MMM HH:mm" in the culture, or the translated "Hier" of sample rows).
std::string MailTime(const Header& row, int language);
// "Sender", "Subject", "AccessibleName", "ReaderDate"; any other field gives MailTime.
std::string MailField(const Header& row, int language, std::string_view field);
// Read state, sender, subject, time, the star, the attachment and the conversation size, joined with ", ";
// a part that does not apply stays as an empty part.
std::string MessageName(const Header& row, int language);

}  // namespace tarnwick
