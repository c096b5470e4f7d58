#pragma once
// Small settings files of the profile, kept as one line of protected text bound to the file's logical
// name: "TWK-LOCAL-1:" + Base64(DeviceProtection::Protect(UTF-8 text, label + name)).
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/Bytes.h"

namespace tarnwick {

class ProfileFile {
public:
    static Bytes Purpose(std::string_view name);
    // IOException "Protection du fichier impossible." when the key store fails.
    static std::string Protect(std::string_view name, std::string_view text);
    static bool Protected(std::string_view text);
    // InvalidDataException when not protected; IOException "Fichier protégé illisible." when damaged,
    // from another machine or user, or bound to another name.
    static std::string OpenProtected(std::string_view name, std::string_view text);
    // Whether a plaintext settings file holds the layout its reader takes. The reader of a file knows its
    // layout: the Google client file's passes the client file parser.
    using Check = std::function<bool(std::string_view text)>;
    // Reads a settings file; a plaintext file that `accepted` takes is upgraded to protected form in place
    // on the way. Without a check only the protected form is read.
    static std::string ReadSetting(std::string_view name, const std::filesystem::path& path,
                                   const Check& accepted);
    // The check of a layout of `count` integers separated by `separator` ("window": 5 with ',', "columns":
    // 3 lines), each as the standard parser takes it: optional white space around, an optional sign.
    static Check IntegerFields(char separator, std::size_t count);
};

}  // namespace tarnwick
