#pragma once
// A stream read front to back and nothing else (a pipe, a file read once, a generator): only Read is
// its own; every other operation is NotSupportedException, as DataStream asks.
#include "base/DataStream.h"

namespace tarnwick {

class ForwardReader : public DataStream {
public:
    bool CanRead() const noexcept override { return true; }
    bool CanWrite() const noexcept override { return false; }
    bool CanSeek() const noexcept override { return false; }
    std::int64_t Length() const override { throw NotSupportedException(); }
    std::int64_t Position() const override { throw NotSupportedException(); }
    void Seek(std::int64_t) override { throw NotSupportedException(); }
    void SetLength(std::int64_t) override { throw NotSupportedException(); }
    void Write(std::span<const std::uint8_t>) override { throw NotSupportedException(); }
    void Flush() override {}
};

}  // namespace tarnwick
