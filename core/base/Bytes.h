#pragma once
// Byte buffers, and the one way key material is wiped from memory.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

using Bytes = std::vector<std::uint8_t>;

// Overwrites the memory in a way the compiler cannot drop.
void Wipe(void* data, std::size_t size) noexcept;
inline void Wipe(Bytes& bytes) noexcept { Wipe(bytes.data(), bytes.size()); }
inline void Wipe(std::string& text) noexcept { Wipe(text.data(), text.size()); }

// A byte buffer for secrets: wiped when it is destroyed, moved from, or assigned over.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    explicit SecretBytes(Bytes bytes) : bytes_(std::move(bytes)) {}
    SecretBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(const SecretBytes& other) {
        if (this != &other) { Wipe(bytes_); bytes_ = other.bytes_; }
        return *this;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) { Wipe(bytes_); bytes_ = std::move(other.bytes_); other.bytes_.clear(); }
        return *this;
    }
    ~SecretBytes() { Wipe(bytes_); }

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    std::span<const std::uint8_t> span() const noexcept { return bytes_; }
    std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
    // Hands the bytes out; the caller takes over wiping them.
    Bytes Release() noexcept { Bytes out = std::move(bytes_); bytes_.clear(); return out; }
    bool operator==(const SecretBytes& other) const noexcept { return bytes_ == other.bytes_; }

private:
    Bytes bytes_;
};

inline Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string ToString(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace tarnwick
