#include <gtest/gtest.h>

#include "base/Encoding.h"
#include "cloud/ProtocolJson.h"
#include "cloud/VaultJsonReader.h"

namespace tarnwick {
namespace {

TEST(ProtocolJson, ReadingIsLenientAboutCaseNumbersAndUnknownMembers) {
    const auto doc = ProtocolJson::Parse(
        R"({"Space":"s-1","ACCESSVERSION":"42","revision":7,"later":{"x":1},"blob":")" + Base64Encode(ToBytes("ab")) +
        R"(","none":null,"ok":true})");
    const ProtocolFields f(doc);
    EXPECT_EQ(f.Text("space"), "s-1");
    EXPECT_EQ(f.Int32("accessVersion"), 42);
    EXPECT_EQ(f.Int64("revision"), 7);
    EXPECT_EQ(f.OptBytes("blob"), ToBytes("ab"));
    EXPECT_TRUE(f.Bool("ok"));
    EXPECT_FALSE(f.OptText("none"));
    EXPECT_FALSE(f.OptInt64("missing"));
    EXPECT_EQ(f.Int64("missing"), 0);

    const auto bad = ProtocolJson::Parse(R"({"n":"4x","b":"not base64!","t":5})");
    const ProtocolFields g(bad);
    EXPECT_THROW(g.Int64("n"), JsonException);
    EXPECT_THROW(g.OptBytes("b"), JsonException);
    EXPECT_THROW(g.Text("t"), JsonException);
    EXPECT_THROW(ProtocolJson::Parse("{"), JsonException);
}

}  // namespace
}  // namespace tarnwick
