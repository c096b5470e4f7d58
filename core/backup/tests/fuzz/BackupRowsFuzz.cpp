// libFuzzer target over the per-row checks of a backup file. The first byte chooses the check (e event,
// c contact card, d draft, n attachment name); for an event the text up to the first line feed is the
// row's uid. Every check either passes or refuses with InvalidDataException; any other failure aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backup/BackupRows.h"
#include "base/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0]) {
        case 'e': {
            const std::size_t end = input.find('\n');
            const std::string_view uid = end == std::string_view::npos ? input : input.substr(0, end);
            tarnwick::BackupRows::Event(uid, end == std::string_view::npos ? std::string_view() : input.substr(end + 1));
            break;
        }
        case 'c': tarnwick::BackupRows::Card(input); break;
        case 'd': tarnwick::BackupRows::Draft({data + 1, size - 1}); break;
        case 'n': tarnwick::BackupRows::AttachmentName(input); break;
        default: break;
        }
    } catch (const tarnwick::InvalidDataException&) {
    } catch (...) {
        std::abort();
    }
    return 0;
}
