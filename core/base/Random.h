#pragma once
// Secure random bytes and identifiers.
#include <cstdint>
#include <string>

#include "base/Bytes.h"

namespace tarnwick {

// Fills with bytes from the system's secure generator; throws CryptographicException on failure.
void RandomFill(void* data, std::size_t size);
Bytes RandomBytes(std::size_t size);
// A fresh random (version 4) GUID written as 32 lower-case hex digits without hyphens.
std::string NewGuidHex();
// Uniform below bound (bound > 0), by rejection sampling.
std::uint32_t RandomBelow(std::uint32_t bound);

}  // namespace tarnwick
