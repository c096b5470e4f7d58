#include "mail/DraftRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "base/Errors.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

// A draft with every kind of value: escaped texts, a text outside the BMP, a photo marker, styles.
DraftContent Sample() {
    DraftContent c;
    c.To = "L\xC3\xA9o <leo@x.fr> \xF0\x9F\x98\x80";
    c.Cc = "";
    c.Bcc = "";
    c.Body = "Bonjour \xC3\xA9\n\xEE\x80\x80";  // ends with the marker U+E000
    c.Copies = true;
    c.Signature = SignatureBlock{"--", std::nullopt};
    c.Styles = Bytes(11, 0);
    c.Files = std::vector<Upload>{{"a'b&c+`.txt", Bytes{'h', 'i'}}};
    c.Photos = std::vector<InlinePhoto>{{0xE000, {"p.png", Bytes{1, 2, 3}}, 300}};
    return c;
}

constexpr std::string_view kSampleJson =
    R"({"To":"L\u00E9o \u003Cleo@x.fr\u003E \uD83D\uDE00","Cc":"","Bcc":"","Body":"Bonjour \u00E9\n\uE000",)"
    R"("Copies":true,"IsReply":false,"Parent":null,"Signature":{"Plain":"--","Html":null},)"
    R"("Styles":"AAAAAAAAAAAAAAA=","Files":[{"Name":"a\u0027b\u0026c\u002B\u0060.txt","Data":"aGk="}],)"
    R"("Photos":[{"Marker":"\uE000","File":{"Name":"p.png","Data":"AQID"},"Width":300}]})";

TEST(DraftJson, ContentAndUploadAreWrittenByteForByteAndReadBack) {
    EXPECT_EQ(DraftJson::ContentBytes(Sample()), kSampleJson);
    std::istringstream stream{std::string(kSampleJson)};
    EXPECT_EQ(DraftContent::Read(stream), Sample());

    DraftContent bare;
    EXPECT_EQ(DraftJson::ContentBytes(bare),
              R"({"To":null,"Cc":null,"Bcc":null,"Body":null,"Copies":false,"IsReply":false,"Parent":null,)"
              R"("Signature":null,"Styles":"","Files":null,"Photos":null})");

    DraftUpload upload{"Brouillons/\xC3\xA9t\xC3\xA9", 4294967295u, "<a\"b@x>", "0A1B"};
    const std::string text = DraftJson::UploadText(upload);
    EXPECT_EQ(text,
              R"({"Folder":"Brouillons/\u00E9t\u00E9","Validity":4294967295,"MessageId":"\u003Ca\u0022b@x\u003E",)"
              R"("Digest":"0A1B"})");
    EXPECT_EQ(DraftJson::UploadText(upload), text);
    EXPECT_EQ(DraftJson::ParseUpload(text), upload);
    EXPECT_THROW(DraftJson::ParseUpload(R"({"Validity":4294967296})"), InvalidDataException);
    EXPECT_THROW(DraftJson::ParseUpload("null"), InvalidDataException);
}

TEST(DraftJson, StylesThatBreakTheSurrogateRuleAreRepairedBeforeTheyAreWritten) {
    DraftContent c = Sample();
    c.Body = "\xF0\x9F\x98\x80";  // one surrogate pair
    c.Photos->clear();
    c.Styles = Bytes{1, 2};        // the low surrogate must carry its high surrogate's byte
    DraftContent read = DraftContent::Read(DraftJson::ContentBytes(c));
    EXPECT_EQ(read.Styles, (Bytes{1, 1}));

    c.Styles = Bytes{1, 1, 1};  // another length than the body: dropped, still readable
    EXPECT_EQ(DraftContent::Read(DraftJson::ContentBytes(c)).Styles, Bytes());
    c.Styles.reset();  // none at all reads back as empty bytes, never as none
    EXPECT_EQ(DraftContent::Read(DraftJson::ContentBytes(c)).Styles, Bytes());
}

// What Read says of one content: accepted, refused, or refused as JSON that does not parse.
enum class Verdict { Accepted, Rejected, InvalidDraft };

Verdict Judge(std::string_view json) {
    try {
        DraftContent::Read(json);
        return Verdict::Accepted;
    } catch (const InvalidDataException& e) {
        if (e.Message() == "Invalid draft") {
            EXPECT_TRUE(e.inner()) << json;
            return Verdict::InvalidDraft;
        }
        EXPECT_EQ(e.Message(), "") << json;
        return Verdict::Rejected;
    }
}

std::string Edited(const std::function<void(DraftContent&)>& edit) {
    DraftContent c = Sample();
    edit(c);
    return DraftJson::ContentBytes(c);
}

std::string Replaced(std::string_view from, std::string_view to) {
    std::string json(kSampleJson);
    auto at = json.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return json.replace(at, from.size(), to);
}

TEST(DraftContent, ReadAcceptsOrRejectsEachCase) {
    auto bytes = [](std::size_t n) { return Bytes(n, 7); };
    auto budget = [&](std::size_t file, std::size_t photo) {
        return Edited([&](DraftContent& c) {
            c.Files->at(0).Data = bytes(file);
            c.Photos->at(0).File.Data = bytes(photo);
        });
    };
    auto width = [](int w) { return Edited([w](DraftContent& c) { c.Photos->at(0).Width = w; }); };
    auto marker = [](char16_t m) {
        return Edited([m](DraftContent& c) {
            c.Photos->at(0).Marker = m;
            c.Body = ToUtf8(std::u16string{u'x', m});
            c.Styles = Bytes(2, 0);
        });
    };
    struct Case {
        const char* name;
        std::string json;
        Verdict verdict;
    };
    const Case cases[] = {
        {"sample", std::string(kSampleJson), Verdict::Accepted},
        {"null", "null", Verdict::Rejected},
        {"malformed", "{\"To\":", Verdict::InvalidDraft},
        {"trailing comma", Replaced("\"Width\":300}]}", "\"Width\":300}],}"), Verdict::InvalidDraft},
        {"comment", "/* x */" + std::string(kSampleJson), Verdict::InvalidDraft},
        {"wrong type", Replaced("\"Copies\":true", "\"Copies\":1"), Verdict::InvalidDraft},
        {"bad base64", Replaced("\"aGk=\"", "\"a!k=\""), Verdict::InvalidDraft},
        {"two-character marker", Replaced("\"Marker\":\"\\uE000\"", "\"Marker\":\"ab\""), Verdict::InvalidDraft},
        {"unknown property ignored", Replaced("{\"To\"", "{\"Other\":[1],\"To\""), Verdict::Accepted},
        {"names match with case", Replaced("\"To\"", "\"to\""), Verdict::Rejected},
        {"no Files", Replaced(R"("Files":[{"Name":"a\u0027b\u0026c\u002B\u0060.txt","Data":"aGk="}],)", ""),
         Verdict::Rejected},
        {"empty Files", Replaced(R"({"Name":"a\u0027b\u0026c\u002B\u0060.txt","Data":"aGk="})", ""), Verdict::Accepted},
        {"null Styles", Replaced("\"AAAAAAAAAAAAAAA=\"", "null"), Verdict::Rejected},
        {"styles not fitting the body", Replaced("\"AAAAAAAAAAAAAAA=\"", "\"AAAA\""), Verdict::Rejected},
        {"empty body, empty styles",
         Edited([](DraftContent& c) { c.Body = "", c.Styles = Bytes(), c.Photos->clear(); }), Verdict::Accepted},
        {"empty body with a photo", Edited([](DraftContent& c) { c.Body = "", c.Styles = Bytes(); }), Verdict::Rejected},
        {"empty signature", Edited([](DraftContent& c) { c.Signature->Plain = ""; }), Verdict::Rejected},
        {"signature without Plain", Replaced("\"Plain\":\"--\",", ""), Verdict::Rejected},
        {"null file", Replaced(R"({"Name":"a\u0027b\u0026c\u002B\u0060.txt","Data":"aGk="})", "null"), Verdict::Rejected},
        {"file without name", Replaced(R"("Name":"a\u0027b\u0026c\u002B\u0060.txt",)", ""), Verdict::Rejected},
        {"file without data", Replaced(R"(,"Data":"aGk=")", ""), Verdict::Rejected},
        {"photo without file", Replaced(R"({"Name":"p.png","Data":"AQID"})", "null"), Verdict::Rejected},
        {"budget exactly spent", budget(DraftContent::kBudget - 1, 1), Verdict::Accepted},
        {"one byte over in a file", budget(DraftContent::kBudget, 1), Verdict::Rejected},
        {"one byte over in a photo", budget(1, DraftContent::kBudget), Verdict::Rejected},
        {"width 1200", width(1200), Verdict::Accepted},
        {"width 0", width(0), Verdict::Rejected},
        {"width 1201", width(1201), Verdict::Rejected},
        {"marker U+F8FF", marker(0xF8FF), Verdict::Accepted},
        {"marker U+F900", marker(0xF900), Verdict::Rejected},
        {"marker U+DFFF", Replaced("\"Marker\":\"\\uE000\"", "\"Marker\":\"\\uDFFF\""), Verdict::InvalidDraft},
        {"marker not in the body", Edited([](DraftContent& c) { c.Body = "Bonjour \xC3\xA9\n!"; }), Verdict::Rejected},
        {"marker used twice", Edited([](DraftContent& c) { c.Photos->push_back(c.Photos->at(0)); }), Verdict::Rejected},
    };
    for (const Case& c : cases) EXPECT_EQ(Judge(c.json), c.verdict) << c.name;
}

}  // namespace
}  // namespace tarnwick
