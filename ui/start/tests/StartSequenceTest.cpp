#include <gtest/gtest.h>
#include "router/PageRouter.h"
namespace tarnwick { namespace { TEST(PageRouter, Placeholder) { EXPECT_TRUE(PageRouter::Exists(11)); } } }
