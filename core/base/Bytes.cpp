/*
 * Clears memory through OPENSSL_cleanse, ignoring null pointers and zero sizes.
 */
#include "base/Bytes.h"

#include <openssl/crypto.h>

namespace tarnwick {

void Wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace tarnwick
