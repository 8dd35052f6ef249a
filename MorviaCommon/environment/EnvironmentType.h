#pragma once

#include <cstdint>
#include <string>

namespace morvia {
namespace common {

enum EnvironmentType : uint32_t {
    ENVIRONMENT_PRODUCTION = 0,
    ENVIRONMENT_TEST = 1,
    ENVIRONMENT_PREPROD = 2,
};

enum RegionType : uint32_t {
    REGION_WORLDWIDE = 0,
    REGION_CHINA = 1,
};

// The configuration texts "production", "test", "preprod"; exact letter case.
class EnvironmentTypeConverter {
public:
    EnvironmentTypeConverter() = delete;
    // False, value untouched, for any other text.
    [[nodiscard]] static bool ParseEnvironmentType(const std::string& text, EnvironmentType& value);
    // False, text untouched, for a value outside the enumeration.
    static bool SerializeEnvironmentType(EnvironmentType value, std::string& text);
};

// The configuration texts "worldwide", "china"; exact letter case.
class RegionTypeConverter {
public:
    RegionTypeConverter() = delete;
    [[nodiscard]] static bool ParseRegionType(const std::string& text, RegionType& value);
    static bool SerializeRegionType(RegionType value, std::string& text);
};

}  // namespace common
}  // namespace morvia
