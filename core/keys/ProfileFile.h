#pragma once
// Small settings files of the profile, kept as one line of protected text bound to the file's logical
// name: "TWK-LOCAL-1:" + Base64(DeviceProtection::Protect(UTF-8 text, label + name)).
#include <filesystem>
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
    // Reads a settings file; a plaintext "window", "columns" or "google" file of the accepted layout is
    // upgraded to protected form in place on the way.
    static std::string ReadSetting(std::string_view name, const std::filesystem::path& path);
};

}  // namespace tarnwick
