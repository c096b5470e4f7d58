#include "contacts/DeletedContact.h"

#include <cstdio>

namespace tarnwick {

std::string DeletedContact::ToString() const {
    using namespace std::chrono;
    const auto day = floor<days>(Deleted);
    const year_month_day date{day};
    const hh_mm_ss time{Deleted - day};
    char when[40];
    std::snprintf(when, sizeof when, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(time.hours().count()), int(time.minutes().count()),
                  int(time.seconds().count()), int(time.subseconds().count()));
    return "DeletedContact { Id = " + std::to_string(Id) + ", Deleted = " + when + ", Account = " +
           Account.value_or("") + ", Original = " + Original.value_or("") + ", Card = " + Card.ToString() +
           ", Favorite = " + (Favorite ? "True" : "False") + ", Confirmed = " + (Confirmed ? "True" : "False") + " }";
}

std::string ContactDifference::ToString() const {
    return "ContactDifference { Family = " + Family + ", Local = " + Local.ToString() + ", Cloud = " + Cloud.ToString() +
           " }";
}

}  // namespace tarnwick
