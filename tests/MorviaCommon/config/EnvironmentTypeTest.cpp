/*
 * Checks that the environment and region converters accept only exact lower-case texts. Accepted
 * texts are parsed and then serialized back to the same text, while rejected ones must leave the
 * caller's variable as it was.
 */
#include "MorviaCommon/environment/EnvironmentType.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace morvia::common;

TEST(EnvironmentTypeTest, ExactTextsOnly) {
    const struct {
        const char* text;
        bool ok;
        EnvironmentType value;
    } environments[] = {
        {"production", true, ENVIRONMENT_PRODUCTION},
        {"test", true, ENVIRONMENT_TEST},
        {"preprod", true, ENVIRONMENT_PREPROD},
        {"Production", false, ENVIRONMENT_PREPROD},
        {"TEST", false, ENVIRONMENT_PREPROD},
        {" test", false, ENVIRONMENT_PREPROD},
        {"", false, ENVIRONMENT_PREPROD},
    };
    for (const auto& c : environments) {
        SCOPED_TRACE(c.text);
        // Starting at ENVIRONMENT_PREPROD, the value that the rejected rows expect, shows up a
        // failed parse that stores ENVIRONMENT_PRODUCTION or ENVIRONMENT_TEST before returning
        // false.
        EnvironmentType value = ENVIRONMENT_PREPROD;
        EXPECT_EQ(c.ok, EnvironmentTypeConverter::ParseEnvironmentType(c.text, value));
        EXPECT_EQ(c.value, value);
        std::string text;
        if (c.ok) {
            EXPECT_TRUE(EnvironmentTypeConverter::SerializeEnvironmentType(value, text));
            EXPECT_EQ(c.text, text);
        }
    }

    const struct {
        const char* text;
        bool ok;
        RegionType value;
    } regions[] = {
        {"worldwide", true, REGION_WORLDWIDE},
        {"china", true, REGION_CHINA},
        {"China", false, REGION_CHINA},
        {"cn", false, REGION_CHINA},
    };
    for (const auto& c : regions) {
        SCOPED_TRACE(c.text);
        // REGION_CHINA plays the same part here: "cn" must fail and leave it in place.
        RegionType value = REGION_CHINA;
        EXPECT_EQ(c.ok, RegionTypeConverter::ParseRegionType(c.text, value));
        EXPECT_EQ(c.value, value);
        std::string text;
        if (c.ok) {
            EXPECT_TRUE(RegionTypeConverter::SerializeRegionType(value, text));
            EXPECT_EQ(c.text, text);
        }
    }

    // Neither 3 nor 2 has a text, so both calls must fail, and a failing call may not clear or
    // change the output string.
    std::string kept = "kept";
    EXPECT_FALSE(EnvironmentTypeConverter::SerializeEnvironmentType(static_cast<EnvironmentType>(3), kept));
    EXPECT_FALSE(RegionTypeConverter::SerializeRegionType(static_cast<RegionType>(2), kept));
    EXPECT_EQ("kept", kept);
}

}  // namespace
