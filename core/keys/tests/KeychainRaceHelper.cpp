// Prints the master key (hex) as this process obtains it; two of these race in the keys tests.
#include <cstdio>

#include "base/Encoding.h"
#include "keys/DeviceProtection.h"

int main() {
    try {
        auto key = tarnwick::MacKeychain::Get(true);
        std::printf("%s\n", tarnwick::HexLower(key.span()).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
