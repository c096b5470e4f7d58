#pragma once
// How a sign-in shows the provider's authorization page to the user. The flows take an opener as a
// parameter, so that tests follow the page themselves and a platform can bring its own.
#include <string>

namespace tarnwick {

class BrowserOpener {
  public:
    virtual ~BrowserOpener() = default;
    // Asks for the page to be shown and returns without waiting for the user. Throws IOException
    // "Impossible d’ouvrir le navigateur." when it cannot be asked.
    virtual void Open(const std::string& url) = 0;

    // The desktop's default browser, through "xdg-open". Only http and https URLs are handed over, as
    // one argument of the program (no shell), so a URL can never become an option or a command.
    static BrowserOpener& System();
};

}  // namespace tarnwick
