#pragma once
// Combines field hashes of value records.
#include <cstddef>
#include <functional>

namespace tarnwick {

inline void HashCombine(std::size_t&) {}
template <class T, class... Rest>
void HashCombine(std::size_t& seed, const T& value, const Rest&... rest) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    HashCombine(seed, rest...);
}

}  // namespace tarnwick
