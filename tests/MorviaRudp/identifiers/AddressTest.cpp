/*
 * Checks the identifiers that name a remote system: SystemAddress, RudpGUID and AddressOrGUID,
 * with some small neighbouring types. Most tests go from text to value and back to text, so
 * parsing and printing are checked against each other. Others fix the byte form in a BitStream,
 * the comparison and hash rules, and the agreement with the system's own name lookup. Failing
 * input matters as much as good input: a failed text parse must leave the unassigned address,
 * while a failed stream read must leave the target as it was.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/identifiers/RudpGUID.h"
#include "MorviaRudp/identifiers/SystemAddress.h"
#include "MorviaRudp/types/AddressOrGUID.h"

namespace MorviaRudp {
namespace {

std::string Text(const SystemAddress& address, bool writePort = true, char delimiter = '|') {
    char text[26];
    address.ToString(writePort, text, delimiter);
    return text;
}

TEST(SystemAddressTest, ParsesTextsAsTheTableSays) {
    struct Case {
        const char* text;
        char delimiter;
        bool ok;
        const char* printed;
    };
    const Case cases[] = {
        {"127.0.0.1|1234", '|', true, "127.0.0.1|1234"},
        {"127.0.0.1:1234", '|', true, "127.0.0.1|1234"},  // any character ends the address
        {"10.1.2.3", '|', true, "10.1.2.3|77"},           // no port: the old one stays
        {"LOCALHOST", '|', true, "127.0.0.1|77"},
        {"localhost:8080", '|', true, "127.0.0.1|8080"},
        {"", '|', true, "0.0.0.0|77"},  // nothing changes
        // A bad dotted text fails; never the broadcast address.
        {"10.0.0.300", '|', false, "UNASSIGNED_SYSTEM_ADDRESS"},
        {"300.1.1.1", '|', false, "UNASSIGNED_SYSTEM_ADDRESS"},
        {"1.2.3", '|', false, "UNASSIGNED_SYSTEM_ADDRESS"},
        // Ports are range-checked.
        {"1.2.3.4|65535", '|', true, "1.2.3.4|65535"},
        {"1.2.3.4|65536", '|', false, "UNASSIGNED_SYSTEM_ADDRESS"},
        {"1.2.3.4|99999999999", '|', false, "UNASSIGNED_SYSTEM_ADDRESS"},
        {"localhost:70000", '|', false, "UNASSIGNED_SYSTEM_ADDRESS"},
        // Names, hex-letter ones too, are looked up (and these do not resolve).
        {"abc", '|', false, "UNASSIGNED_SYSTEM_ADDRESS"},
        {"dead.beef", '|', false, "UNASSIGNED_SYSTEM_ADDRESS"},
        {"1e100.invalid", '|', false, "UNASSIGNED_SYSTEM_ADDRESS"},
        {"no-such-host.invalid", '|', false, "UNASSIGNED_SYSTEM_ADDRESS"},
        // Numbers in other forms than dotted quads are neither numeric nor names.
        {"0x7f.0.0.1", '|', false, "UNASSIGNED_SYSTEM_ADDRESS"},
        {"0x7f000001", '|', false, "UNASSIGNED_SYSTEM_ADDRESS"},
        // IPv6 literals: this library is IPv4 only.
        {"::1", '|', false, "UNASSIGNED_SYSTEM_ADDRESS"},
    };
    for (const Case& c : cases) {
        SystemAddress address;
        // Port 77 is a marker: it survives a text without a port, is replaced by a text with one,
        // and is gone after a failure.
        address.SetPortHostOrder(77);
        EXPECT_EQ(c.ok, address.FromString(c.text, c.delimiter)) << c.text;
        EXPECT_EQ(c.printed, Text(address)) << c.text;
    }
}

TEST(SystemAddressTest, ConstructorsAndPrinting) {
    const SystemAddress withPort("127.0.0.1", 514);
    EXPECT_EQ("127.0.0.1|514", Text(withPort));
    EXPECT_EQ("127.0.0.1:514", Text(withPort, true, ':'));
    EXPECT_EQ("127.0.0.1", Text(withPort, false));
    EXPECT_EQ(514, withPort.GetPort());
    EXPECT_EQ(htons(514), withPort.GetPortNetworkOrder());

    const SystemAddress unresolved("no-such-host.invalid", 514);
    // The port passed in does not survive a failed lookup; the result equals the unassigned
    // address as a whole.
    EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, unresolved);
    EXPECT_EQ("UNASSIGNED_SYSTEM_ADDRESS", Text(unresolved));

    SystemAddress zeroWithPort("0.0.0.0", 5);
    EXPECT_EQ("0.0.0.0|5", Text(zeroWithPort));
    zeroWithPort.SetPortHostOrder(0);
    zeroWithPort.systemIndex = 3;
    EXPECT_EQ("UNASSIGNED_SYSTEM_ADDRESS", Text(zeroWithPort));

    SystemAddress explicitPort;
    EXPECT_FALSE(explicitPort.FromStringExplicitPort("10.0.0.256", 80));
    EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, explicitPort);
    EXPECT_TRUE(explicitPort.FromStringExplicitPort("10.0.0.255", 80));
    EXPECT_EQ("10.0.0.255|80", Text(explicitPort));
}

TEST(SystemAddressTest, ResolvesTheHostNameAsTheSystemDoes) {
    char host[256] = {};
    // One byte less than the array is offered, so the last byte stays zero and the name is
    // terminated even if it is cut.
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    ASSERT_EQ(0, getaddrinfo(host, nullptr, &hints, &results));
    char expected[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(results->ai_addr)->sin_addr, expected,
              sizeof expected);
    freeaddrinfo(results);

    char ip[65];
    DomainNameToIP(host, ip);
    EXPECT_STREQ(expected, ip);
    const SystemAddress address(host, 9);
    EXPECT_EQ(std::string(expected) + "|9", Text(address));

    DomainNameToIP("no-such-host.invalid", ip);
    // The buffer still held the earlier result, so this shows that a failed lookup clears all 65
    // bytes.
    for (char c : ip) {
        EXPECT_EQ('\0', c);
    }
}

TEST(SystemAddressTest, ComparisonsTestsAndHash) {
    SystemAddress a("10.0.0.1", 80), b("10.0.0.1", 80);
    b.systemIndex = 4;
    b.portHostOrder = 1;  // not compared
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a.EqualsExcludingPort(SystemAddress("10.0.0.1", 81)));
    EXPECT_FALSE(a == SystemAddress("10.0.0.1", 81));
    // Ordered by the port as stored (network order), then the address.
    const SystemAddress p1("10.0.0.9", 0x0100), p2("10.0.0.1", 0x0001);
    // On a little-endian host the stored form of 0x0100 reads as 0x0001 and the other way round,
    // so p1 comes first although its port and its address are both larger.
    EXPECT_TRUE(p1 < p2);  // stored 0x0001 < 0x0100
    EXPECT_TRUE(p2 > p1);
    // Equal addresses must hash alike, so the fields that the comparison ignores, set differently
    // in b, must not enter the hash.
    EXPECT_EQ(SystemAddress::ToInteger(a), SystemAddress::ToInteger(b));
    EXPECT_NE(SystemAddress::ToInteger(a), SystemAddress::ToInteger(SystemAddress("10.0.0.1", 81)));

    struct Net {
        const char* text;
        bool loopback, lan;
    };
    const Net nets[] = {
        {"0.0.0.0", true, false},        {"127.0.0.1", true, false},   {"127.0.0.2", false, false},
        {"10.20.30.40", false, true},    {"192.168.1.1", false, true}, {"172.16.0.1", false, true},
        {"172.31.255.255", false, true}, {"172.32.0.1", false, false}, {"8.8.8.8", false, false},
    };
    for (const Net& n : nets) {
        const SystemAddress address(n.text, 1);
        EXPECT_EQ(n.loopback, address.IsLoopback()) << n.text;
        EXPECT_EQ(n.lan, address.IsLANAddress()) << n.text;
    }
    SystemAddress loop("8.8.8.8", 53);
    loop.SetToLoopback();
    EXPECT_EQ("127.0.0.1|53", Text(loop));

    struct Host {
        const char* text;
        bool name;
    };
    // Hex digits, '.' and ':' can all occur in a numeric address, so "cafe.de" is not taken for a
    // name. One other letter, as in "g" or "x.org", makes it one.
    const Host hosts[] = {{"", false}, {"1.2.3.4", false}, {"abcdef:.", false}, {"cafe.de", false},
                          {"g", true}, {"Z1", true},       {"x.org", true}};
    for (const Host& h : hosts) {
        EXPECT_EQ(h.name, NonNumericHostString(h.text)) << h.text;
    }
    char out[8];
    NaiveInetNtop(htonl(0x0A000001), out, sizeof out);
    EXPECT_STREQ("10.0.0.", out);  // cut to 7 characters
}

TEST(SystemAddressTest, BitStreamForm) {
    BitStream stream;
    const SystemAddress address("1.2.3.4", 0x1234);
    stream.Write(address);
    ASSERT_EQ(7u, stream.GetNumberOfBytesUsed());
    // Version byte 4, then each address byte inverted (1 becomes 0xFE, 4 becomes 0xFB), then the
    // port with its high byte first.
    const uint8_t golden[] = {4, 0xFE, 0xFD, 0xFC, 0xFB, 0x12, 0x34};
    EXPECT_EQ(0, std::memcmp(golden, stream.GetData(), 7));
    SystemAddress read;
    ASSERT_TRUE(stream.Read(read));
    EXPECT_EQ(address, read);
    EXPECT_EQ(0x1234, read.GetPort());

    unsigned char version6[] = {6, 1, 2, 3, 4, 5, 6};
    BitStream other(version6, sizeof version6, false);
    SystemAddress kept("9.9.9.9", 9);
    EXPECT_FALSE(other.Read(kept));
    EXPECT_EQ("9.9.9.9|9", Text(kept));
    // Only the 8 bits of the version byte were consumed, so the read stops before the address.
    EXPECT_EQ(8u, other.GetReadOffset());

    // One byte short: the address part is complete but the port is not. The target must stay
    // untouched, so nothing may be stored until everything has been read.
    unsigned char cut[] = {4, 1, 2, 3, 4, 5};
    BitStream truncated(cut, sizeof cut, false);
    EXPECT_FALSE(truncated.Read(kept));
    EXPECT_EQ("9.9.9.9|9", Text(kept));
}

TEST(RudpGUIDTest, TextFormsHashAndStream) {
    // Both the unassigned text and the largest 64-bit number take 20 characters, so 23 bytes are
    // enough.
    char text[23];
    RudpGUID guid;
    guid.ToString(text);
    EXPECT_STREQ("UNASSIGNED_RUDP_GUID", text);
    EXPECT_TRUE(guid.FromString(text));
    // The unassigned text is accepted but yields 0 and not the unassigned value, which is why the
    // loop below stops at UINT64_MAX - 1.
    EXPECT_EQ(0u, guid.value);
    EXPECT_FALSE(guid.FromString(nullptr));
    for (const uint64_t value : {uint64_t{0}, uint64_t{12345}, UINT64_MAX - 1}) {
        guid.value = value;
        guid.ToString(text);
        RudpGUID back;
        ASSERT_TRUE(back.FromString(text));
        EXPECT_EQ(value, back.value) << text;
    }
    guid.value = (uint64_t{1} << 32) + 2;
    // Both halves take part: 1 from the upper and 2 from the lower give 3, while the lower half
    // alone would give 2.
    EXPECT_EQ(3u, RudpGUID::ToUint32(guid));

    BitStream stream;
    guid.value = 0x0102030405060708ull;
    stream.Write(guid);
    // The stream carries the most significant byte first, whatever the host's byte order.
    EXPECT_EQ(0x01, stream.GetData()[0]);
    EXPECT_EQ(0x08, stream.GetData()[7]);
    RudpGUID read;
    ASSERT_TRUE(stream.Read(read));
    EXPECT_EQ(guid, read);
}

// Peers of one process format on their own update threads.
TEST(IdentifierTextTest, ReturnedTextsBelongToTheCallingThread) {
    const SystemAddress mine("10.0.0.1", 1), theirs("10.0.0.2", 2);
    RudpGUID myGuid, theirGuid;
    myGuid.value = 1;
    theirGuid.value = 2;
    // Both pointers are taken before the other thread formats its own texts, so a buffer shared
    // between threads would be overwritten by the time they are compared.
    const char* address = mine.ToString();
    const char* guid = myGuid.ToString();
    std::thread([&] {
        EXPECT_STREQ("10.0.0.2|2", theirs.ToString());
        EXPECT_STREQ("2", theirGuid.ToString());
    }).join();
    EXPECT_STREQ("10.0.0.1|1", address);
    EXPECT_STREQ("1", guid);
}

TEST(AddressOrGUIDTest, TargetsTheGuidWhenAssigned) {
    const SystemAddress address("10.0.0.1", 7);
    AddressOrGUID byAddress(address);
    char text[26];
    byAddress.ToString(true, text);
    EXPECT_STREQ("10.0.0.1|7", text);
    EXPECT_EQ(SystemAddress::ToInteger(address), AddressOrGUID::ToInteger(byAddress));

    RudpGUID guid;
    guid.value = 99;
    AddressOrGUID byGuid(guid);
    // With both parts set the GUID wins, in the text and in the hash.
    byGuid.systemAddress = address;
    byGuid.ToString(true, text);
    EXPECT_STREQ("99", text);
    EXPECT_EQ(99u, AddressOrGUID::ToInteger(byGuid));

    const SocketDescriptor any;
    EXPECT_EQ(0, any.port);
    EXPECT_STREQ("", any.hostAddress);
    EXPECT_TRUE(any.blockingSocket);
    const SocketDescriptor bound(0, "0.0.0.0");
    EXPECT_STREQ("0.0.0.0", bound.hostAddress);
    EXPECT_STREQ("", SocketDescriptor(5, nullptr).hostAddress);

    std::ostringstream out;
    out << uint24_t{0xFFFFFF};
    EXPECT_EQ("16777215", out.str());

    const unsigned char x[] = {1, 2, 3}, y[] = {1, 2, 4};
    // The arrays differ only in the third byte, so length 2 is equal and length 3 is not; length 0
    // compares nothing and counts as equal.
    EXPECT_TRUE(cat::SecureEqual(x, y, 2));
    EXPECT_FALSE(cat::SecureEqual(x, y, 3));
    EXPECT_TRUE(cat::SecureEqual(x, y, 0));
}

}  // namespace
}  // namespace MorviaRudp
