// PortableBackup::Preview (declared in store/PortableBackup.h): the backup is copied into a scratch file
// of its own and verified before anything of it is read, then handed to the preview, which owns it from
// then on.
#include <filesystem>
#include <system_error>

#include "backup/MergePreview.h"
#include "backup/StreamCopy.h"
#include "base/Guid.h"
#include "base/Random.h"
#include "store/PortableBackup.h"

namespace tarnwick {

std::unique_ptr<MergePreview> PortableBackup::Preview(const AccountCache& cache, std::istream& backup,
                                                      std::string_view userKey) {
    const KeyText key = Password(userKey);
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / (Guid::Parse(NewGuidHex())->ToString() + ".twkak");
    std::unique_ptr<MergePreview> preview;
    try {
        CopyIntoNewFile(backup, path);
        Verify(path, key);
        preview = std::make_unique<MergePreview>(cache, path);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw;
    }
    // From here the preview owns the copy: disposing it (or its failure below) deletes the file.
    preview->Prepare(key);
    return preview;
}

}  // namespace tarnwick
