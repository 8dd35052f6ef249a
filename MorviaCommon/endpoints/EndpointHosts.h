/*
 * Holds the constant host names from which EndpointProvider.cpp builds its endpoint tables. There
 * is one ServiceHosts value per environment and region pair, except that test shares one between
 * both regions. HostsFor picks a value by address and MakeTable turns its names into endpoints,
 * adding the scheme flag and the port, so neither is stored here. The communication service stands
 * apart as a separate host and port, because it does not vary with the environment.
 */
#pragma once

// The host names of the built-in endpoint tables. All lie under the reserved
// ".invalid" domain, so nothing leaves the machine unless a configuration
// file names real hosts. The communication service is the same local
// endpoint in every table.

namespace morvia {
namespace common {

// The tables below fill this struct by position, and every member has the same type, so swapping
// two members or two host names still compiles and silently sends one service's traffic to
// another's host. A new member must be placed at the same position in all five tables; one left
// out at the end of a table becomes a null pointer.
struct ServiceHosts {
    const char* auth;
    const char* multiplayerWebApi;
    const char* usersWebApi;
    const char* gameplayWebApi;
    const char* natDetection;
    const char* richPresenceWebApi;
    const char* broker;
    const char* chatWebApi;
    const char* fileStorage;
    const char* fileSharing;
    const char* remoteConfiguration;
    const char* telemetryWebApi;
};

// Production, worldwide.
constexpr ServiceHosts PRODUCTION_WORLDWIDE_HOSTS = {
    "auth.prod.morvia.invalid",     "multiplayer.prod.morvia.invalid", "users.prod.morvia.invalid",
    "gameplay.prod.morvia.invalid", "nat.prod.morvia.invalid",         "presence.prod.morvia.invalid",
    "broker.prod.morvia.invalid",   "chat.prod.morvia.invalid",        "storage.prod.morvia.invalid",
    "sharing.prod.morvia.invalid",  "config.prod.morvia.invalid",      "telemetry.prod.morvia.invalid",
};

// Test, both regions.
constexpr ServiceHosts TEST_HOSTS = {
    "auth.test.morvia.invalid",     "multiplayer.test.morvia.invalid", "users.test.morvia.invalid",
    "gameplay.test.morvia.invalid", "nat.test.morvia.invalid",         "presence.test.morvia.invalid",
    "broker.test.morvia.invalid",   "chat.test.morvia.invalid",        "storage.test.morvia.invalid",
    "sharing.test.morvia.invalid",  "config.test.morvia.invalid",      "telemetry.test.morvia.invalid",
};

// Preprod, worldwide.
constexpr ServiceHosts PREPROD_WORLDWIDE_HOSTS = {
    "auth.preprod.morvia.invalid",    "multiplayer.preprod.morvia.invalid",
    "users.preprod.morvia.invalid",   "gameplay.preprod.morvia.invalid",
    "nat.preprod.morvia.invalid",     "presence.preprod.morvia.invalid",
    "broker.preprod.morvia.invalid",  "chat.preprod.morvia.invalid",
    "storage.preprod.morvia.invalid", "sharing.preprod.morvia.invalid",
    "config.preprod.morvia.invalid",  "telemetry.preprod.morvia.invalid",
};

// Production, China.
constexpr ServiceHosts PRODUCTION_CHINA_HOSTS = {
    "auth.prod-cn.morvia.invalid",    "multiplayer.prod-cn.morvia.invalid",
    "users.prod-cn.morvia.invalid",   "gameplay.prod-cn.morvia.invalid",
    "nat.prod-cn.morvia.invalid",     "presence.prod-cn.morvia.invalid",
    "broker.prod-cn.morvia.invalid",  "chat.prod-cn.morvia.invalid",
    "storage.prod-cn.morvia.invalid", "sharing.prod-cn.morvia.invalid",
    "config.prod-cn.morvia.invalid",  "telemetry.prod-cn.morvia.invalid",
};

// Preprod, China.
constexpr ServiceHosts PREPROD_CHINA_HOSTS = {
    "auth.preprod-cn.morvia.invalid",    "multiplayer.preprod-cn.morvia.invalid",
    "users.preprod-cn.morvia.invalid",   "gameplay.preprod-cn.morvia.invalid",
    "nat.preprod-cn.morvia.invalid",     "presence.preprod-cn.morvia.invalid",
    "broker.preprod-cn.morvia.invalid",  "chat.preprod-cn.morvia.invalid",
    "storage.preprod-cn.morvia.invalid", "sharing.preprod-cn.morvia.invalid",
    "config.preprod-cn.morvia.invalid",  "telemetry.preprod-cn.morvia.invalid",
};

// The loopback address, so this endpoint reaches a process on the same machine only. MakeTable
// pairs it with the port below and with the ssl flag off.
constexpr char COMMUNICATION_SERVICE_HOST[] = "127.0.0.1";
// Kept as unsigned short like the port constants in EndpointProvider.cpp; 9977 applies in every
// environment.
constexpr unsigned short COMMUNICATION_SERVICE_PORT = 9977;

}  // namespace common
}  // namespace morvia
