#include "text/Mime.h"

#include <gmime/gmime.h>

#include <mutex>

namespace tarnwick {

void EnsureMimeLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

}  // namespace tarnwick
