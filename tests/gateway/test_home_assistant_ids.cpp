// The gateway's part of its Home Assistant ids: the names that stay as
// they were, and those that must change so that no two gateways meet.
#include <gtest/gtest.h>

#include <string>

#include "home_assistant_ids.hpp"

namespace {
struct GatewayPartCase {
    const char* name;
    const char* part;
};

class GatewayPart : public testing::TestWithParam<GatewayPartCase> {};

TEST_P(GatewayPart, HoldsNoUnderscoreAndKeepsPlainNames) {
    EXPECT_EQ(homeAssistantGatewayPart(GetParam().name), GetParam().part);
}

INSTANTIATE_TEST_SUITE_P(
    Names, GatewayPart,
    testing::Values(GatewayPartCase{"rack1", "rack1"}, GatewayPartCase{"rack-1", "rack-1"},
                    GatewayPartCase{"site_a", "site--ua"}, GatewayPartCase{"site.a", "site--da"},
                    GatewayPartCase{"a--b", "a--h-b"}, GatewayPartCase{"a-_b", "a--h--ub"},
                    GatewayPartCase{"_a_", "--ua--u"}, GatewayPartCase{"a-", "a-"}));

// Two names never give one part: the parts of names that differ only in
// these characters all differ.
TEST(GatewayPartTable, NoTwoNamesMeet) {
    const char* names[] = {"a_b",  "a.b",   "a-b", "a--b", "a-_b", "a_-b", "a__b", "a--u",
                           "a-ub", "a--hb", "ab_", "ab-",  "_ab",  "-ab",  "a_",   "a"};
    for (const char* one : names)
        for (const char* other : names)
            if (std::string(one) != other) {
                EXPECT_NE(homeAssistantGatewayPart(one), homeAssistantGatewayPart(other))
                    << one << " and " << other;
            }
}
}  // namespace
