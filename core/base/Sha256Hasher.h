#pragma once
// SHA-256 fed piece by piece, for content too large to hold at once (a file hashed part by part).
#include <memory>
#include <span>

#include "base/Crypto.h"

namespace tarnwick {

class Sha256Hasher {
public:
    // CryptographicException when the digest cannot be set up.
    Sha256Hasher();
    Sha256Hasher(Sha256Hasher&&) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
    ~Sha256Hasher();

    void Update(std::span<const std::uint8_t> data);
    // The digest of everything fed so far; the hasher starts again empty.
    Sha256Digest Final();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tarnwick
