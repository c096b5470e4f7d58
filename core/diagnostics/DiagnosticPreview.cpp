#include "diagnostics/DiagnosticPreview.h"

#include <deque>
#include <fstream>

#include "base/Errors.h"
#include "keys/ProfileFile.h"
#include "texts/Texts.h"

namespace tarnwick {

std::string DiagnosticPreview::Read(const std::filesystem::path& log) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(log, ec)) return {};
    const std::uintmax_t size = std::filesystem::file_size(log, ec);
    if (ec || size > kLargestLog) return {};
    // The writer appends beside this read; the lines read are whole ones of the moment.
    std::ifstream file(log, std::ios::binary);
    if (!file) throw IOException("Aperçu indisponible");
    std::deque<std::string> last;
    bool first = true;
    for (std::string line; std::getline(file, line);) {
        if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        first = false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        last.push_back(std::move(line));
        if (last.size() > kLines) last.pop_front();
    }
    if (file.bad()) throw IOException("Aperçu indisponible");
    std::string preview;
    for (const std::string& line : last) {
        std::string plain;
        try {
            plain = ProfileFile::OpenProtected("diagnostic", line);
        } catch (const Exception&) {
            continue;
        }
        constexpr std::string_view kMessage = " message=";
        if (const std::size_t at = plain.find(kMessage); at != std::string::npos)
            plain = plain.substr(0, at + kMessage.size()) + SafeNotice(plain.substr(at + kMessage.size()));
        if (!preview.empty()) preview += '\n';
        preview += plain;
    }
    return preview;
}

}  // namespace tarnwick
