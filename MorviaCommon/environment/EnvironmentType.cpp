/*
 * Converts the environment and region enumerations to and from their configuration texts. Both
 * converter classes share two templates, which differ in use only by the text table passed in.
 */
#include "MorviaCommon/environment/EnvironmentType.h"

#include <cstddef>

namespace morvia {
namespace common {

namespace {

// Position is the enumerator's value, so "preprod" at index 2 stands for ENVIRONMENT_PREPROD. A
// new enumerator needs its text at the matching index.
const char* const kEnvironmentTexts[] = {"production", "test", "preprod"};
const char* const kRegionTexts[] = {"worldwide", "china"};

// N is deduced from the table, so the loop follows its length; the index of the match becomes the
// value.
template <class Enum, size_t N>
bool ParseText(const char* const (&texts)[N], const std::string& text, Enum& value) {
    for (size_t i = 0; i < N; ++i) {
        if (text == texts[i]) {
            value = static_cast<Enum>(i);
            return true;
        }
    }
    return false;
}

template <class Enum, size_t N>
bool SerializeValue(const char* const (&texts)[N], Enum value, std::string& text) {
    const uint32_t index = static_cast<uint32_t>(value);
    // Guards the array access: environment 3 or region 2 gives false.
    if (index >= N) {
        return false;
    }
    text = texts[index];
    return true;
}

}  // namespace

bool EnvironmentTypeConverter::ParseEnvironmentType(const std::string& text, EnvironmentType& value) {
    return ParseText(kEnvironmentTexts, text, value);
}

bool EnvironmentTypeConverter::SerializeEnvironmentType(EnvironmentType value, std::string& text) {
    return SerializeValue(kEnvironmentTexts, value, text);
}

bool RegionTypeConverter::ParseRegionType(const std::string& text, RegionType& value) {
    return ParseText(kRegionTexts, text, value);
}

bool RegionTypeConverter::SerializeRegionType(RegionType value, std::string& text) {
    return SerializeValue(kRegionTexts, value, text);
}

}  // namespace common
}  // namespace morvia
