// libFuzzer target over what the writes read from a server besides card texts (those are the vCard
// target's): an ETag header taken as a write's precondition, the tag a read for a move compares, and
// the collections a new resource is placed among. Input lines: the first is the header, every other
// one a collection reference resolved on the server. What must hold: a precondition is one quoted
// string without white space that StrongTag gives back unchanged, else NotSupportedException; a
// destination is one of the collections, and among several one whose path ends in "/personal"; the
// refusals are the program's own kinds. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dav/DavUrl.h"
#include "dav/DavWriter.h"
#include "signin/CurlSupport.h"
#include "support/FuzzChecks.h"
#include "support/FuzzGuard.h"

namespace {

using tarnwick::testing::Require;

tarnwick::Profile FuzzProfile() {
    tarnwick::Profile profile;
    profile.Address = "anne@example.test";
    profile.Incoming = {"dav.example.test", 993, false, "anne"};
    profile.Outgoing = {"dav.example.test", 465, false, "anne"};
    return profile;
}

std::vector<std::string> LinesOf(const std::string& input) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    static const tarnwick::Profile profile = FuzzProfile();
    const std::vector<std::string> lines = LinesOf(input);

    tarnwick::testing::Guarded([&] {
        try {
            const std::string tag = tarnwick::DavWriter::PreconditionTag(lines.front());
            Require(tag.size() >= 2 && tag.front() == '"' && tag.back() == '"', "a quoted tag");
            Require(tag.find_first_of(" \t\r\n") == std::string::npos, "no white space in a tag");
            Require(tarnwick::DavSync::StrongTag(tag) == tag, "the tag given back unchanged");
            Require(!tag.starts_with("W/"), "a weak tag refused");
        } catch (const tarnwick::NotSupportedException&) {
        } catch (const tarnwick::Exception&) {
            Require(false, "a tag refused as not supported only");
        }
    });

    tarnwick::testing::Guarded([&] {
        const tarnwick::DavSync sync(profile, tarnwick::DavSync::kAddressBooks, tarnwick::DavSync::SharedHttp(),
                                     tarnwick::AccountSecret());
        std::vector<std::string> known;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            try {
                known.push_back(sync.Resolve(sync.BaseAddress(), lines[i]));
            } catch (const tarnwick::InvalidDataException&) {
            }
        }
        try {
            const std::string chosen = tarnwick::DavWriter::Destination(known);
            bool listed = false;
            for (const std::string& collection : known) listed = listed || collection == chosen;
            Require(listed, "one of the collections");
            if (known.size() > 1) {
                const auto parsed = tarnwick::DavUrl::Parse(chosen);
                Require(parsed.has_value(), "a URL");
                const std::string path =
                    tarnwick::curl::Lower(tarnwick::WithoutTrailingSlashes(parsed->DecodedPath()));
                Require(path.ends_with("/personal"), "the personal book");
            }
        } catch (const tarnwick::NotSupportedException&) {
        } catch (const tarnwick::InvalidOperationException&) {
        } catch (const tarnwick::Exception&) {
            Require(false, "a destination refused as not supported or ambiguous only");
        }
    });
    return 0;
}
