#include "cloud/OrganizerRecords.h"

#include <algorithm>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "cloud/CloudDevice.h"
#include "cloud/ProtocolJson.h"
#include "cloud/VaultJsonReader.h"

namespace tarnwick {

nlohmann::json StorageQuota::ToJson() const {
    return {{"limit", Limit}, {"used", Used}, {"reserved", Reserved}, {"retentionDays", RetentionDays}, {"alert", Alert}};
}
StorageQuota StorageQuota::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Int64("limit"), f.Int64("used"), f.Int64("reserved"), f.Int32("retentionDays"), f.Int32("alert")};
}

nlohmann::json CloudStorage::ToJson() const { return {{"quota", Quota.ToJson()}, {"objects", Objects}}; }
CloudStorage CloudStorage::FromJson(const nlohmann::json& json) {
    if (json.is_null()) throw InvalidDataException();
    const ProtocolFields f(json);
    const nlohmann::json* quota = f.Find("quota");
    if (!quota) throw InvalidDataException();
    CloudStorage storage{StorageQuota::FromJson(*quota), f.Bool("objects")};
    if (storage.Quota.Limit <= 0) throw InvalidDataException();
    return storage;
}

void OrganizerVersion::Validate(std::int64_t current) const {
    const bool tag = tag_.size() == 64 && std::all_of(tag_.begin(), tag_.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    });
    if (revision_ <= 0 || revision_ >= current || parts_ < 1 || parts_ > CloudDevice::kMostRecordParts || !tag ||
        touched_ < 0 || touched_ >= expires_ || expires_ > kLatestExpiry)
        throw InvalidDataException();
}

nlohmann::json OrganizerVersion::ToJson() const {
    return {{"revision", revision_}, {"tag", tag_}, {"parts", parts_}, {"touched", touched_}, {"expires", expires_}};
}
OrganizerVersion OrganizerVersion::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Int64("revision"), f.Text("tag"), f.Int32("parts"), f.Int64("touched"), f.Int64("expires")};
}

namespace cloud_device {

nlohmann::json RecordPart::ToJson() const {
    return {{"id", Id}, {"tag", Tag}, {"index", Index}, {"count", Count},
            {"data", Data ? nlohmann::json(Base64Encode(*Data)) : nlohmann::json(nullptr)}};
}
RecordPart RecordPart::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    return {f.Text("id"), f.Text("tag"), f.Int32("index"), f.Int32("count"), f.OptBytes("data")};
}

nlohmann::json RecordPage::ToJson() const {
    nlohmann::json page = nullptr;
    if (Page) {
        page = nlohmann::json::array();
        for (const auto& part : *Page) page.push_back(part.ToJson());
    }
    return {{"page", page}, {"more", More}};
}
RecordPage RecordPage::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    RecordPage page;
    if (const nlohmann::json* list = f.Find("page")) {
        if (!list->is_array()) throw JsonException();
        page.Page.emplace();
        for (const auto& item : *list) page.Page->push_back(RecordPart::FromJson(item));
    }
    page.More = f.Bool("more");
    return page;
}

nlohmann::json OrganizerRequest::ToJson() const {
    nlohmann::json parts = nlohmann::json::array();
    for (const auto& part : Parts) parts.push_back(part.ToJson());
    return {{"operation", Operation}, {"revision", Revision}, {"parts", std::move(parts)}};
}
OrganizerRequest OrganizerRequest::FromJson(const nlohmann::json& json) {
    const ProtocolFields f(json);
    OrganizerRequest request{f.Text("operation"), f.Int64("revision"), {}};
    if (const nlohmann::json* list = f.Find("parts")) {
        if (!list->is_array()) throw JsonException();
        for (const auto& item : *list) request.Parts.push_back(RecordPart::FromJson(item));
    }
    return request;
}

}  // namespace cloud_device
}  // namespace tarnwick
