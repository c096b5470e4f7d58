#pragma once
// What a receiver of a message sees: the bytes parsed again by GMime, and the MIME tree as text
// ("multipart/alternative(text/plain,text/html)").
#include <gmime/gmime.h>

#include <string>
#include <string_view>

#include "mail/MailTransport.h"
#include "text/Mime.h"

namespace tarnwick::testing {

inline MimeMessagePtr ParseMessage(std::string_view bytes) {
    EnsureMimeLibrary();
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    MimeMessagePtr parsed(g_mime_parser_construct_message(parser, nullptr));
    g_object_unref(parser);
    g_object_unref(stream);
    return parsed;
}

inline std::string Tree(GMimeObject* object) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    std::string text = std::string(g_mime_content_type_get_media_type(type)) + "/" +
                       g_mime_content_type_get_media_subtype(type);
    if (GMIME_IS_MULTIPART(object)) {
        text += "(";
        for (int i = 0; i < g_mime_multipart_get_count(GMIME_MULTIPART(object)); ++i)
            text += (i ? "," : "") + Tree(g_mime_multipart_get_part(GMIME_MULTIPART(object), i));
        text += ")";
    }
    return text;
}

}  // namespace tarnwick::testing
