#include <gtest/gtest.h>

#include <unordered_set>

#include "store/MessageInfo.h"

namespace tarnwick {
namespace {

TEST(Records, MessageValueEqualityHashAndText) {
    MessageInfo info{"1:2", 1700000000, "a@x", "", "<id>", false, "body", std::nullopt, "c@x"};
    CachedMail m1{info, "A", "S", true, false, std::make_shared<Bytes>(ToBytes("raw"))};
    CachedMail m2 = m1;
    EXPECT_EQ(m1, m2) << "same array";
    m2.Original = std::make_shared<Bytes>(ToBytes("raw"));
    EXPECT_NE(m1, m2) << "equal bytes in another array are another value";
    std::unordered_set<MessageInfo> set{info, info};
    EXPECT_EQ(set.size(), 1u);
    EXPECT_EQ(info.ToString(),
              "MessageInfo { Key = 1:2, Date = 1700000000, From = a@x, ReplyTo = , MessageId = <id>, Attached = False, "
              "Body = body, Recipients = , Cc = c@x }");
}

}  // namespace
}  // namespace tarnwick
