// libFuzzer target over picture text as cards and mails carry it (Base64, or a data URI), decoded the
// way contact photos and mail logos are: the decoder never throws, refuses what it cannot read, and
// whatever it returns is 80 pixels wide; a logo is never a banner (56 to 110 pixels high). Anything
// else is a finding, and so is a declared size that makes it allocate without bound (the memory limit).
#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <string>

#include "contacts/ContactPictures.h"
#include "support/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    using testing::Require;
    // Qt finds its image readers through the application object.
    static int argc = 1;
    static char name[] = "picture_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const bool anySize : {true, false}) {
        const auto picture = DecodePicture(text, anySize);
        if (!picture) continue;
        Require(picture->width() == 80, "a picture is 80 pixels wide");
        Require(picture->height() >= 1, "a picture has a height");
        Require(anySize || (picture->height() >= 56 && picture->height() <= 110), "a logo is 56 to 110 pixels high");
    }
    return 0;
}
