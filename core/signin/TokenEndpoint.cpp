#include "signin/TokenEndpoint.h"

#include "base/Bytes.h"

namespace tarnwick {

std::string TokenRefusedException::detail() const {
    // Only the code's own characters (RFC 6749: %x20-21 / %x23-5B / %x5D-7E) reach the log.
    std::string code;
    for (const char c : error_)
        if (c > 0x20 && c < 0x7f && c != '"' && c != '\\') code += c;
    return " oauth=" + code;
}

nlohmann::json TokenEndpoint::Exchange(const std::string& url, const ProviderHttp::Fields& fields,
                                       std::stop_token stop) {
    ProviderAnswer answer = ProviderHttp::PostForm(url, fields, stop);
    nlohmann::json document = nlohmann::json::parse(answer.Body, nullptr, false);
    Wipe(answer.Body);
    if (answer.Success()) {
        if (!document.is_object()) throw InvalidDataException();
        return document;
    }
    if (document.is_object()) {
        const auto error = document.find("error");
        if (error != document.end() && error->is_string())
            throw TokenRefusedException(error->get<std::string>(), answer.Status);
    }
    throw HttpRequestException(std::string(), answer.Status, "Unknown", nullptr);
}

}  // namespace tarnwick
