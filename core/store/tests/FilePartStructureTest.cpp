#include <gtest/gtest.h>

#include <libetpan/libetpan.h>

#include <cstring>
#include <vector>

#include "store/FilePart.h"

namespace tarnwick {
namespace {

using Params = std::vector<std::pair<const char*, const char*>>;

// The library frees the strings of its structures as the reference-counted strings its parser makes.
char* Dup(const char* s) {
    MMAPString* text = mmap_string_new(s);
    mmap_string_ref(text);
    return text->str;
}

mailimap_body_fld_param* ParamList(const Params& params) {
    if (params.empty()) return nullptr;
    clist* list = clist_new();
    for (const auto& [name, value] : params) clist_append(list, mailimap_single_body_fld_param_new(Dup(name), Dup(value)));
    return mailimap_body_fld_param_new(list);
}

mailimap_body_ext_1part* Disposition(const char* type, const Params& params) {
    auto* dsp = type ? mailimap_body_fld_dsp_new(Dup(type), ParamList(params)) : nullptr;
    return mailimap_body_ext_1part_new(nullptr, dsp, nullptr, nullptr, nullptr);
}

mailimap_body_fields* Fields(const Params& contentType) {
    return mailimap_body_fields_new(ParamList(contentType), nullptr, nullptr,
                                    mailimap_body_fld_enc_new(MAILIMAP_BODY_FLD_ENC_BASE64, nullptr), 10);
}

mailimap_body* Basic(int media, const char* subtype, const Params& contentType, const char* disposition,
                     const Params& dispositionParams) {
    auto* basic = mailimap_body_type_basic_new(mailimap_media_basic_new(media, nullptr, Dup(subtype)), Fields(contentType));
    return mailimap_body_new(MAILIMAP_BODY_1PART,
                             mailimap_body_type_1part_new(MAILIMAP_BODY_TYPE_1PART_BASIC, basic, nullptr, nullptr,
                                                          Disposition(disposition, dispositionParams)),
                             nullptr);
}

mailimap_body* Text(const char* subtype, const char* disposition) {
    auto* text = mailimap_body_type_text_new(Dup(subtype), Fields({{"charset", "utf-8"}}), 3);
    return mailimap_body_new(MAILIMAP_BODY_1PART,
                             mailimap_body_type_1part_new(MAILIMAP_BODY_TYPE_1PART_TEXT, nullptr, nullptr, text,
                                                          Disposition(disposition, {})),
                             nullptr);
}

mailimap_body* Multipart(const char* subtype, std::vector<mailimap_body*> parts) {
    clist* list = clist_new();
    for (auto* part : parts) clist_append(list, part);
    return mailimap_body_new(MAILIMAP_BODY_MPART, nullptr, mailimap_body_type_mpart_new(list, Dup(subtype), nullptr));
}

TEST(FilePart, FromBodyStructure) {
    mailimap_body* structure = Multipart(
        "mixed",
        {Multipart("alternative", {Text("plain", nullptr), Text("html", "inline")}),
         Basic(MAILIMAP_MEDIA_BASIC_APPLICATION, "PDF", {{"name", "type-name.pdf"}}, "ATTACHMENT",
               {{"filename", "=?UTF-8?Q?r=C3=A9sum=C3=A9.pdf?="}}),
         Basic(MAILIMAP_MEDIA_BASIC_IMAGE, "png", {{"name", "..\\..\\photo.png"}}, "attachment", {}),
         Basic(MAILIMAP_MEDIA_BASIC_IMAGE, "jpeg", {{"name", "inline.jpg"}}, "inline", {}),
         Basic(MAILIMAP_MEDIA_BASIC_APPLICATION, "octet-stream", {}, "attachment",
               {{"filename*0*", "UTF-8''%C3%A9t%C3%A9"}, {"filename*1", " 2024.txt"}}),
         Basic(MAILIMAP_MEDIA_BASIC_APPLICATION, "zip", {}, "attachment", {}),
         Text("calendar", "attachment")});
    const std::vector<FilePart> expected = {
        {"résumé.pdf", "application/pdf"}, {"photo.png", "image/png"},   {"été 2024.txt", "application/octet-stream"},
        {"attachment.bin", "application/zip"}, {"attachment.bin", "text/calendar"},
    };
    EXPECT_EQ(FilePart::From(structure), expected);
    mailimap_body_free(structure);
    EXPECT_TRUE(FilePart::From(static_cast<const mailimap_body*>(nullptr)).empty());
}

}  // namespace
}  // namespace tarnwick
