// libFuzzer target over the multistatus reader and the resolution of references: the input resolved
// as an href against a collection, and the answer body read as a DAV multistatus, then its
// responses read as a calendar REPORT and as an address-book REPORT on a known collection. The reader
// may refuse input only with the program's own kinds; what it gives must hold: valid UTF-8 texts, an
// entry URL only directly under the collection and on the same server, entity tags without surrounding
// white space. Anything else (a crash, a sanitizer report, a foreign exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cloud/CloudHttp.h"
#include "dav/DavReader.h"
#include "dav/DavXml.h"
#include "support/FuzzChecks.h"
#include "support/FuzzGuard.h"

namespace {

using tarnwick::testing::Require;
using tarnwick::testing::RequireUtf8;

constexpr const char* kCollection = "https://dav.example.test/dav/cal/";

tarnwick::Profile FuzzProfile() {
    tarnwick::Profile profile;
    profile.Address = "anne@example.test";
    profile.Incoming = {"dav.example.test", 993, false, "anne"};
    profile.Outgoing = {"dav.example.test", 465, false, "anne"};
    return profile;
}

void Check(const tarnwick::DavEntry& entry) {
    RequireUtf8(entry.Title, "the title");
    RequireUtf8(entry.Detail, "the detail");
    const auto& url = entry.Event ? entry.Event->Url() : entry.Contact->Url;
    const auto& etag = entry.Event ? entry.Event->ETag() : entry.Contact->ETag;
    if (url) Require(url->starts_with(kCollection) && url->size() > std::string(kCollection).size(), "URL inside");
    if (etag) Require(!etag->empty() && tarnwick::DavXml::Trim(*etag) == *etag, "trimmed entity tag");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    static const tarnwick::Profile profile = FuzzProfile();
    // The input as a reference (an href, a Location): resolved, it stays on the server or is refused.
    tarnwick::testing::Guarded([&] {
        const tarnwick::DavSync sync(profile, tarnwick::DavSync::kCalendars, tarnwick::DavSync::SharedHttp(),
                                     tarnwick::AccountSecret());
        const std::string url = sync.Resolve(kCollection, input);
        Require(url.starts_with("https://dav.example.test/"), "resolved on the server");
        try {
            sync.CheckResourcePath(url);
            Require(false, "a resource inside no known collection");
        } catch (const tarnwick::InvalidDataException&) {
        }
    });
    for (const int kind : {tarnwick::DavSync::kCalendars, tarnwick::DavSync::kAddressBooks}) {
        tarnwick::testing::Guarded([&] {
            tarnwick::DavSync sync(profile, kind, tarnwick::DavSync::SharedHttp(), tarnwick::AccountSecret());
            tarnwick::XmlDocument document = tarnwick::DavReader::Multistatus(input);
            std::vector<tarnwick::XmlElement> responses;
            for (const tarnwick::XmlElement* response : tarnwick::DavXml::Responses(document.Root))
                responses.push_back(*response);
            std::vector<tarnwick::DavEntry> entries;
            tarnwick::DavReader::Entries(sync, kCollection, responses, {}, entries);
            for (const auto& entry : tarnwick::DavReader::WithoutRepeats(entries)) Check(entry);
        });
    }
    return 0;
}
