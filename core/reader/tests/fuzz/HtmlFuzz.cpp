// libFuzzer target over the HTML preparation of a received mail: the page, its render with and without
// images, and the signature cleaner. Besides crashes and sanitizer reports, a rendered page that could
// load or run anything (PageFault) is a finding: the target aborts on it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "../PageChecks.h"
#include "reader/MailHtml.h"
#include "support/FuzzGuard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    const std::string text(reinterpret_cast<const char*>(data), size);
    testing::Guarded([&] {
        MailDocument document;
        document.Html = text;
        document.Images->Add("cid:logo", "data:image/png;base64,iVBORw0KGgo=");
        const MailHtml html(document, true);
        std::unordered_map<std::int32_t, std::string> images;
        for (std::size_t i = 0; i < html.Remote().size(); ++i)
            images.emplace(std::int32_t(i), "data:image/png;base64,AAAA");
        for (const std::string& page : {html.Render(), html.Render(&images)}) {
            const std::string fault = testing::PageFault(page);
            if (!fault.empty()) {
                std::fprintf(stderr, "page fault: %s\n", fault.c_str());
                std::abort();
            }
        }
    });
    testing::Guarded([&] { (void)MailHtml::SignatureFragment(text); });
    return 0;
}
