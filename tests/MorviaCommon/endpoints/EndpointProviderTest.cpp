/*
 * Checks how service endpoints are chosen: from a built-in table for an environment and region,
 * then from overrides that a ConfigEndpointProvider reads out of INI or JSON. The tests flatten a
 * provider into a vector through one list of getter pointers, so tables can be compared as wholes
 * and a service is identified by its position in that list. Override tests start from the
 * production, worldwide table and replace one slot of the expected vector. The last test covers
 * the JSON converter for a single endpoint.
 */
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaCommon/endpoints/ConfigEndpointProvider.h"
#include "MorviaCommon/endpoints/EndpointProvider.h"
#include "MorviaCommon/endpoints/ServiceEndpointJsonConverter.h"
#include "ZubUtils/config/ConfigParser.h"
#include "ZubUtils/config/ConfigReader.h"
#include "ZubUtils/json/JsonObject.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/TempFolder.h"

namespace morvia {
namespace common {
namespace {

using zub::ServiceEndpoint;
using Getter = const ServiceEndpoint& (IEndpointProvider::*)() const;

// Getter order.
const Getter kGetters[] = {
    &IEndpointProvider::GetAuthEndpoint,
    &IEndpointProvider::GetMuliplayerWebApiEndpoint,
    &IEndpointProvider::GetUsersWebApiEndpoint,
    &IEndpointProvider::GetGameplayWebApiEndpoint,
    &IEndpointProvider::GetNatDetectionEndpoint,
    &IEndpointProvider::GetRichPresenceWebApiEndpoint,
    &IEndpointProvider::GetBrokerEndpoint,
    &IEndpointProvider::GetChatWebApiEndpoint,
    &IEndpointProvider::GetFileStorageEndpoint,
    &IEndpointProvider::GetFileSharingEndpoint,
    &IEndpointProvider::GetRemoteConfigurationEndpoint,
    &IEndpointProvider::GetCommunicationServiceEndpoint,
    &IEndpointProvider::GetTelemetryWebApiEndpoint,
};

// Calls the getters through their member pointers and copies the results, so the vector outlives
// the provider. Slot i belongs to kGetters[i]; the slot numbers used by the override tests depend
// on that order and must move with it.
std::vector<ServiceEndpoint> AllOf(const IEndpointProvider& provider) {
    std::vector<ServiceEndpoint> endpoints;
    for (const Getter getter : kGetters) {
        endpoints.push_back((provider.*getter)());
    }
    return endpoints;
}

// The size test comes first because the subtraction is unsigned: with a text of 3 and a tail of 8
// characters it would wrap to a huge position, and compare would throw.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(EndpointProviderTest, BuiltInTables) {
    // Plain integers let a row hold numbers such as 7 or 0xffffffff that have no table; they are
    // cast to the enums only at the call.
    const struct {
        uint32_t environment;
        uint32_t region;
        bool exists;
    } cases[] = {
        {ENVIRONMENT_PRODUCTION, REGION_WORLDWIDE, true},
        {ENVIRONMENT_PRODUCTION, REGION_CHINA, true},
        {ENVIRONMENT_TEST, REGION_WORLDWIDE, true},
        {ENVIRONMENT_TEST, REGION_CHINA, true},
        {ENVIRONMENT_PREPROD, REGION_WORLDWIDE, true},
        {ENVIRONMENT_PREPROD, REGION_CHINA, true},
        {ENVIRONMENT_PRODUCTION, 2, false},
        {ENVIRONMENT_TEST, 7, false},
        {3, REGION_WORLDWIDE, false},
        {0xffffffffu, REGION_CHINA, false},
    };
    // Equal tables collapse into one element, so the final size counts the distinct tables.
    std::set<std::vector<ServiceEndpoint>> tables;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.environment << "/" << c.region);
        const auto provider = EndpointProvider::CreateFor(static_cast<EnvironmentType>(c.environment),
                                                          static_cast<RegionType>(c.region));
        // A pair without a table must give a null pointer, and such rows end at the continue
        // below.
        ASSERT_EQ(c.exists, provider != nullptr);
        if (!provider) {
            continue;
        }
        const std::vector<ServiceEndpoint> endpoints = AllOf(*provider);
        tables.insert(endpoints);
        EXPECT_EQ(ServiceEndpoint(false, "127.0.0.1", 9977), provider->GetCommunicationServiceEndpoint());
        for (size_t i = 0; i < endpoints.size(); ++i) {
            // The communication service is local, without SSL and on port 9977, so the back-end
            // rules below do not fit it.
            if (kGetters[i] == &IEndpointProvider::GetCommunicationServiceEndpoint) {
                continue;
            }
            SCOPED_TRACE(i);
            // NAT detection is the one back-end service expected without SSL, on port 6001; the
            // other eleven use SSL on port 443.
            const bool nat = kGetters[i] == &IEndpointProvider::GetNatDetectionEndpoint;
            EXPECT_EQ(!nat, endpoints[i].IsSsl());
            EXPECT_EQ(nat ? 6001 : 443, endpoints[i].GetPort());
            EXPECT_TRUE(EndsWith(endpoints[i].GetHost(), ".invalid")) << endpoints[i].GetHost();
        }
        // Twelve distinct back-end hosts plus the local one.
        std::set<std::string> hosts;
        // There are thirteen getters, so thirteen different hosts mean that no two services of a
        // table share one.
        for (const auto& endpoint : endpoints) {
            hosts.insert(endpoint.GetHost());
        }
        EXPECT_EQ(13u, hosts.size());
    }
    // The test environment shares one table between its regions.
    EXPECT_EQ(5u, tables.size());
    EXPECT_EQ(AllOf(*EndpointProvider::CreateFor(ENVIRONMENT_TEST, REGION_CHINA)),
              AllOf(*EndpointProvider::CreateFor(ENVIRONMENT_TEST, REGION_WORLDWIDE)));
}

class ConfigEndpointProviderTest : public ::testing::Test {
protected:
    // The temporary provider lives until the full expression ends, and AllOf has copied its
    // endpoints by then. The pointer is not checked here; BuiltInTables asserts that this pair has
    // a table.
    std::vector<ServiceEndpoint> Defaults() const {
        return AllOf(*EndpointProvider::CreateFor(ENVIRONMENT_PRODUCTION, REGION_WORLDWIDE));
    }

    // The same recorder is handed to the parser, reader and provider, so a test can read back what
    // they logged. Tests that loop over rows clear it before each run.
    std::shared_ptr<testsupport::RecordingLoggerRoot> root =
        std::make_shared<testsupport::RecordingLoggerRoot>();
    testsupport::TempFolder folder;
};

TEST_F(ConfigEndpointProviderTest, IniOverrides) {
    // Positions in kGetters.
    const size_t kAuth = 0, kNat = 4, kBroker = 6, kCommunication = 11, kTelemetry = 12;
    // A host is what makes an override: the row with only Broker.port and Broker.ssl changes
    // nothing and logs nothing. A port that is absent or cannot be parsed becomes 443 with SSL and
    // 80 without. In the NatDetection row "maybe" is logged and leaves SSL off, then 70000 is
    // logged as over the 16-bit range, so the result is n:80.
    const struct {
        const char* text;
        size_t service;
        ServiceEndpoint expected;
        std::vector<std::string> errors;
        const char* debug;  // "" for none
    } cases[] = {
        {"CommunicationService.host = h\n",
         kCommunication,
         ServiceEndpoint(false, "h", 80),
         {},
         "Overriding endpoint CommunicationService with h:80"},
        {"Broker.port = 1\nBroker.ssl = true\n", kBroker, ServiceEndpoint(), {}, ""},
        {"AuthWebAPI.host = a\nAuthWebAPI.ssl = yes\n",
         kAuth,
         ServiceEndpoint(true, "a", 443),
         {},
         "Overriding endpoint AuthWebAPI with a:443"},
        {"TelemetryWebAPI.host = t\nTelemetryWebAPI.port = 8443\n",
         kTelemetry,
         ServiceEndpoint(false, "t", 8443),
         {},
         "Overriding endpoint TelemetryWebAPI with t:8443"},
        {"NatDetection.host = n\nNatDetection.ssl = maybe\nNatDetection.port = 70000\n",
         kNat,
         ServiceEndpoint(false, "n", 80),
         {"Failed to parse value: maybe", "Failed to parse value: 70000"},
         "Overriding endpoint NatDetection with n:80"},
        {"Broker.host = b\nBroker.ssl = 1\nBroker.port = -1\n",
         kBroker,
         ServiceEndpoint(true, "b", 443),
         {"Failed to parse value: -1"},
         "Overriding endpoint Broker with b:443"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        root->Clear();
        const std::string path = folder.Join("endpoints.ini");
        // The rows reuse one path, so the old text is truncated. The temporary stream is destroyed
        // at the end of this statement, which flushes and closes the file before the parser opens
        // it.
        std::ofstream(path, std::ios::trunc) << "[DEFAULT]\n" << c.text;
        const auto parser = zub::ConfigParser::Create(root, path, "DEFAULT");
        ASSERT_TRUE(parser);
        ConfigEndpointProvider provider(root, ENVIRONMENT_PRODUCTION, REGION_WORLDWIDE);
        // The read succeeds even in rows with unparsable values; those show only as logged errors
        // and fallback values.
        EXPECT_TRUE(provider.ReadFromConfig(zub::ConfigReader(root, parser, "DEFAULT", "", ".")));

        std::vector<ServiceEndpoint> expected = Defaults();
        // An empty host in the row means that the defaults must survive untouched.
        if (!c.expected.GetHost().empty()) {
            expected[c.service] = c.expected;
        }
        // Comparing the whole vector also proves that an override does not spill into another
        // service.
        EXPECT_EQ(expected, AllOf(provider));
        EXPECT_EQ(c.errors, root->GetTexts(zub::LogLevel::ERROR));
        std::vector<std::string> debug;
        for (const auto& line : root->GetLines()) {
            // The parser and the reader were given the same logger, so lines are picked by class
            // name to leave the provider's own.
            if (line.className == "ConfigEndpointProvider") {
                debug.push_back(line.text);
            }
        }
        // The first character of "" is the terminating zero, which selects the empty list.
        EXPECT_EQ(*c.debug ? std::vector<std::string>{c.debug} : std::vector<std::string>(), debug);
    }
}

TEST_F(ConfigEndpointProviderTest, JsonOverrides) {
    const size_t kBroker = 6;
    const ServiceEndpoint kNone;
    // An ssl or port of the wrong type, or a negative port, falls back quietly: with ssl true and
    // port "x" the result is h:443. A port above 65535, or a host that is absent or not a string,
    // rejects the service with a warning. 18446744073709551615 is the largest 64-bit value and
    // must be refused like 65536, not cut down to 16 bits. In the last row the array under
    // auth_web_api ends the strict read before broker, while the tolerant read goes on and takes
    // h:80.
    const struct {
        const char* json;
        bool strictOk;
        size_t service;
        ServiceEndpoint strict;    // override after the strict read (empty host: none)
        ServiceEndpoint tolerant;  // after the tolerant read, which always succeeds
        const char* warning;       // part of the one warning, "" for none
    } cases[] = {
        {R"({"broker": {"host": "h"}})", true, kBroker, ServiceEndpoint(false, "h", 80),
         ServiceEndpoint(false, "h", 80), ""},
        {R"({"broker": {"host": "h", "ssl": true}})", true, kBroker, ServiceEndpoint(true, "h", 443),
         ServiceEndpoint(true, "h", 443), ""},
        {R"({"broker": {"host": "h", "ssl": "yes", "port": 8080}})", true, kBroker,
         ServiceEndpoint(false, "h", 8080), ServiceEndpoint(false, "h", 8080), ""},
        {R"({"broker": {"host": "h", "ssl": true, "port": "x"}})", true, kBroker,
         ServiceEndpoint(true, "h", 443), ServiceEndpoint(true, "h", 443), ""},
        {R"({"broker": {"host": "h", "port": -80}})", true, kBroker, ServiceEndpoint(false, "h", 80),
         ServiceEndpoint(false, "h", 80), ""},
        {R"({"broker": {"host": "h", "ssl": true, "port": 65535}})", true, kBroker,
         ServiceEndpoint(true, "h", 65535), ServiceEndpoint(true, "h", 65535), ""},
        {R"({"broker": {"host": "h", "port": 65536}})", false, kBroker, kNone, kNone, "port"},
        {R"({"broker": {"host": "h", "port": 18446744073709551615}})", false, kBroker, kNone, kNone, "port"},
        {R"({"broker": {"ssl": true}})", false, kBroker, kNone, kNone, "host"},
        {R"({"broker": {"host": 5}})", false, kBroker, kNone, kNone, "host"},
        {R"({"nat_detection": {}})", false, kBroker, kNone, kNone,
         "'nat_detection' object was provided, yet it's empty"},
        {R"({"chat_web_api": 5})", false, kBroker, kNone, kNone, "chat_web_api"},
        // Strict stops at the first failure; tolerant reads the later services.
        {R"({"auth_web_api": [], "broker": {"host": "h"}})", false, kBroker, kNone,
         ServiceEndpoint(false, "h", 80), "auth_web_api"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // Each mode gets a newly parsed object and a new provider, so nothing from the strict pass
        // can reach the tolerant one.
        for (const bool tolerant : {false, true}) {
            root->Clear();
            zub::JsonObject content;
            ASSERT_TRUE(zub::JsonObject::Parse(c.json, content));
            ConfigEndpointProvider provider(root, ENVIRONMENT_PRODUCTION, REGION_WORLDWIDE);
            // A tolerant read reports success even when it had to skip a service; the streamed
            // flag tells which mode failed.
            EXPECT_EQ(tolerant || c.strictOk, provider.ReadFromJson(content, tolerant)) << tolerant;

            const ServiceEndpoint& override = tolerant ? c.tolerant : c.strict;
            std::vector<ServiceEndpoint> expected = Defaults();
            if (!override.GetHost().empty()) {
                expected[c.service] = override;
            }
            EXPECT_EQ(expected[c.service], AllOf(provider)[c.service]) << tolerant;

            const std::vector<std::string> warnings = root->GetTexts(zub::LogLevel::WARNING);
            if (*c.warning) {
                // Must be an ASSERT, since warnings[0] is read next and would be out of bounds in
                // an empty vector.
                ASSERT_EQ(1u, warnings.size()) << tolerant;
                EXPECT_NE(std::string::npos, warnings[0].find(c.warning)) << warnings[0];
            } else {
                EXPECT_TRUE(warnings.empty()) << tolerant;
            }
        }
    }
}

TEST_F(ConfigEndpointProviderTest, TableSwitchKeepsOverrides) {
    zub::JsonObject content;
    ASSERT_TRUE(zub::JsonObject::Parse(R"({"auth_web_api": {"host": "a", "ssl": true}})", content));
    ConfigEndpointProvider provider(root, ENVIRONMENT_PRODUCTION, REGION_WORLDWIDE);
    ASSERT_TRUE(provider.ReadFromJson(content, false));
    // The log line carries the JSON key here, where the INI read logs the section-style name
    // AuthWebAPI.
    EXPECT_TRUE(root->Contains("Overriding endpoint auth_web_api with a:443"));

    // Only the table underneath is exchanged; the override read earlier still wins for slot 0, and
    // the other twelve slots come from the new table.
    provider.ChangeDefaultEndpointProvider(ENVIRONMENT_TEST, REGION_WORLDWIDE);
    std::vector<ServiceEndpoint> expected =
        AllOf(*EndpointProvider::CreateFor(ENVIRONMENT_TEST, REGION_WORLDWIDE));
    expected[0] = ServiceEndpoint(true, "a", 443);
    EXPECT_EQ(expected, AllOf(provider));

    // A pair without a table leaves only the override; the rest are empty.
    provider.ChangeDefaultEndpointProvider(static_cast<EnvironmentType>(9), REGION_WORLDWIDE);
    // Keeps the thirteen slots but resets each to a default endpoint, which has an empty host.
    expected.assign(expected.size(), ServiceEndpoint());
    expected[0] = ServiceEndpoint(true, "a", 443);
    EXPECT_EQ(expected, AllOf(provider));
}

// The rows fail in different places: a port out of range after a good host, no host at all, and a
// null host. The first would expose a converter that stores the host before it has checked the
// port.
TEST(ServiceEndpointJsonConverterTest, FailureLeavesEndpointUntouched) {
    // No field matches the values in the JSON texts, so a partial write would be visible.
    const ServiceEndpoint before(true, "kept", 1);
    for (const char* json : {R"({"host": "h", "port": 70000})", R"({"port": 1})", R"({"host": null})"}) {
        SCOPED_TRACE(json);
        zub::JsonObject object;
        ASSERT_TRUE(zub::JsonObject::Parse(json, object));
        ServiceEndpoint endpoint = before;
        EXPECT_FALSE(ServiceEndpointJsonConverter::Convert(object, endpoint));
        EXPECT_EQ(before, endpoint);
        // The reason for the failure is left on the source object, where the caller can fetch it.
        EXPECT_FALSE(object.GetErrorMessage().empty());
    }
}

}  // namespace
}  // namespace common
}  // namespace morvia
