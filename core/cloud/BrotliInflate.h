#pragma once
// One Brotli stream inflated into exactly the room given: the vault declares every plaintext's length
// before its stream, and anything that decodes to another length is refused.
#include <brotli/decode.h>

#include <cstdint>
#include <span>

namespace tarnwick::cloud_inflate {

// True when the stream decodes to exactly out.size() bytes (a longer one stops for want of room).
// With wholeInput, bytes after the stream's end are refused too.
inline bool InflateExactly(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out, bool wholeInput) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return false;
    std::size_t availableIn = stream.size();
    const std::uint8_t* nextIn = stream.data();
    std::size_t availableOut = out.size();
    std::uint8_t* nextOut = out.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
    BrotliDecoderDestroyInstance(state);
    return result == BROTLI_DECODER_RESULT_SUCCESS && availableOut == 0 && (!wholeInput || availableIn == 0);
}

}  // namespace tarnwick::cloud_inflate
