# Writes the joined catalog into a C++ source as a byte array, so the engine reads it without Qt.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}.tmp
"// Generated from Tarnwick.Translations.tsv by EmbedCatalog.cmake; do not edit.
#include <string_view>

namespace tarnwick {
namespace {
const unsigned char kCatalog[] = {
${bytes}0x00};
}  // namespace

std::string_view EmbeddedCatalog() {
    return {reinterpret_cast<const char*>(kCatalog), ${size}};
}

}  // namespace tarnwick
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
