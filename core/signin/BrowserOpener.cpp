#include "signin/BrowserOpener.h"

#include <glib.h>

#include <stdexcept>

#include "base/Errors.h"

namespace tarnwick {
namespace {

constexpr const char* kCannotOpen = "Impossible d’ouvrir le navigateur.";

class XdgOpen : public BrowserOpener {
  public:
    void Open(const std::string& url) override {
        if (!url.starts_with("https://") && !url.starts_with("http://")) throw ArgumentException(kCannotOpen);
        std::string program = "xdg-open";
        std::string argument = url;
        char* argv[] = {program.data(), argument.data(), nullptr};
        // Without G_SPAWN_DO_NOT_REAP_CHILD GLib runs the program through an intermediate child that
        // exits at once, so no zombie is left and no thread waits on a desktop whose xdg-open lives as
        // long as the browser.
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
            std::string reason = error != nullptr ? error->message : "g_spawn_async";
            g_clear_error(&error);
            throw IOException(kCannotOpen, std::make_exception_ptr(std::runtime_error(reason)));
        }
    }
};

}  // namespace

BrowserOpener& BrowserOpener::System() {
    static XdgOpen opener;
    return opener;
}

}  // namespace tarnwick
