#pragma once
// Small helpers of the store's sources that read or build MIME with GMime.
#include <glib-object.h>

#include <memory>
#include <string_view>

namespace tarnwick {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// A GMime (GObject) reference released when it goes.
template <class T>
using GOwned = std::unique_ptr<T, GObjectUnref>;

// Header text without surrounding white space.
inline std::string_view TrimBlanks(std::string_view s) {
    constexpr std::string_view kWhite = " \t\r\n\f\v";
    std::size_t start = s.find_first_not_of(kWhite);
    if (start == std::string_view::npos) return {};
    return s.substr(start, s.find_last_not_of(kWhite) - start + 1);
}

}  // namespace tarnwick
