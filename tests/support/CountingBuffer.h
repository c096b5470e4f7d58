#pragma once
// A stream buffer that counts what is written and keeps nothing: the sink of benchmarks and fuzz targets
// that measure a writer without the cost of a file.
#include <cstddef>
#include <streambuf>

namespace tarnwick::testing {

class CountingBuffer : public std::streambuf {
public:
    std::size_t written = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        written += static_cast<std::size_t>(n);
        return n;
    }
    int_type overflow(int_type c) override {
        ++written;
        return c;
    }
};

}  // namespace tarnwick::testing
