#include "mail/Upload.h"

#include "text/Case.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarnwick {

std::string MediaTypeOf(std::string_view fileName) {
    static const std::array<std::pair<std::string_view, std::string_view>, 40> types = {{
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"}, {"gif", "image/gif"},
        {"webp", "image/webp"}, {"heic", "image/heic"}, {"heif", "image/heif"}, {"bmp", "image/bmp"},
        {"tif", "image/tiff"}, {"tiff", "image/tiff"}, {"svg", "image/svg+xml"}, {"ico", "image/x-icon"},
        {"pdf", "application/pdf"}, {"txt", "text/plain"}, {"htm", "text/html"}, {"html", "text/html"},
        {"csv", "text/csv"}, {"ics", "text/calendar"}, {"vcf", "text/vcard"}, {"eml", "message/rfc822"},
        {"json", "application/json"}, {"xml", "application/xml"}, {"zip", "application/zip"},
        {"gz", "application/gzip"}, {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"odt", "application/vnd.oasis.opendocument.text"}, {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"rtf", "application/rtf"}, {"mp3", "audio/mpeg"}, {"wav", "audio/wav"}, {"m4a", "audio/mp4"},
        {"mp4", "video/mp4"}, {"mov", "video/quicktime"}, {"webm", "video/webm"}, {"7z", "application/x-7z-compressed"},
    }};
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string extension = AsciiLower(fileName.substr(dot + 1));
    for (auto [ext, type] : types)
        if (ext == extension) return std::string(type);
    return "application/octet-stream";
}

}  // namespace tarnwick
