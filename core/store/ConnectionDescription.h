#pragma once
// What a store needs to open its database: the file, the key text and the open options. It carries the
// key, so it is never logged or shown, and its copy of the key is wiped when it goes.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/Bytes.h"

namespace tarnwick {

// SQLCipher's raw-key text "x'" + 64 upper-case hex digits + "'", wiped on destruction.
class KeyText {
public:
    KeyText() = default;
    explicit KeyText(std::string text) : text_(std::move(text)) {}
    KeyText(const KeyText& other) : text_(other.text_) {}
    KeyText(KeyText&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
    KeyText& operator=(KeyText other) noexcept {
        Wipe(text_);
        text_ = std::move(other.text_);
        other.text_.clear();
        return *this;
    }
    ~KeyText() { Wipe(text_); }
    std::string_view view() const noexcept { return text_; }
    bool empty() const noexcept { return text_.empty(); }
    bool operator==(const KeyText& other) const noexcept { return text_ == other.text_; }

private:
    std::string text_;
};

struct ConnectionDescription {
    // Full absolute path of the database file.
    std::filesystem::path DataSource;
    // Empty for a plain (unencrypted) database.
    KeyText Key;
    // Normal stores create a missing file; backup stores never do.
    bool Create = true;
    bool ReadOnly = false;
    // Pooled handles are kept open between operations (each operation still gets its own).
    bool Pooling = true;
};

}  // namespace tarnwick
