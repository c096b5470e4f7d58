#include "base/Random.h"

#include <openssl/rand.h>

#include "base/Encoding.h"
#include "base/Errors.h"

namespace tarnwick {

void RandomFill(void* data, std::size_t size) {
    if (size == 0) return;
    if (RAND_bytes(static_cast<unsigned char*>(data), static_cast<int>(size)) != 1)
        throw CryptographicException("Génération aléatoire impossible.");
}

Bytes RandomBytes(std::size_t size) {
    Bytes out(size);
    RandomFill(out.data(), out.size());
    return out;
}

std::string NewGuidHex() {
    Bytes g = RandomBytes(16);
    g[6] = static_cast<std::uint8_t>((g[6] & 0x0F) | 0x40);
    g[8] = static_cast<std::uint8_t>((g[8] & 0x3F) | 0x80);
    return HexLower(g);
}

std::uint32_t RandomBelow(std::uint32_t bound) {
    if (bound == 0) throw ArgumentOutOfRangeException("bound");
    // Values at or above the largest multiple of bound would bias the result: draw again.
    const std::uint64_t limit = (std::uint64_t{1} << 32) / bound * bound;
    for (;;) {
        std::uint32_t v;
        RandomFill(&v, sizeof v);
        if (v < limit) return v % bound;
    }
}

}  // namespace tarnwick
