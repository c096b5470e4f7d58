// libFuzzer target over taking a server draft apart for editing again: any message either gives a draft
// whose texts are valid UTF-8 and whose files stay within the budget, or is refused with one of the
// reader's own failure kinds.
#include <gmime/gmime.h>

#include <cstddef>
#include <cstdint>

#include "base/Errors.h"
#include "mail/MessageComposer.h"
#include "mail/ReopenedDraft.h"
#include "support/FuzzChecks.h"
#include "text/Mime.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    EnsureMimeLibrary();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(data), size);
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    MimeMessagePtr message(g_mime_parser_construct_message(parser, nullptr));
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message) return 0;
    constexpr std::int64_t budget = 100'000;
    ReopenedDraft draft;
    try {
        draft = ReopenedDraft::Read(message.get(), budget, "Fichier");
    } catch (const InvalidDataException&) {
        return 0;
    } catch (const NotSupportedException&) {
        return 0;
    } catch (const ArgumentException&) {
        return 0;
    }
    for (const std::string* text : {&draft.Subject, &draft.To, &draft.Cc, &draft.Bcc, &draft.Body})
        testing::RequireUtf8(*text, "a text of the draft");
    testing::RequireUtf8(draft.InReplyTo, "In-Reply-To");
    std::int64_t spent = 0;
    for (const Upload& file : draft.Files) {
        testing::RequireUtf8(file.Name, "a file name");
        spent += static_cast<std::int64_t>(file.Data.size());
    }
    for (const InlinePhoto& photo : draft.Photos) {
        testing::Require(photo.Marker >= 0xE000 && photo.Marker <= 0xF8FF, "a photo marker is private use");
        spent += static_cast<std::int64_t>(photo.File.Data.size());
    }
    testing::Require(spent <= budget, "the files stay within the budget");
    return 0;
}
