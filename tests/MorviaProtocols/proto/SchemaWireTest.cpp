// Golden bytes of every message of the five schema files, with all fields and
// with only the required ones, and the parses that must fail or keep data.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MorviaProtocols/proto/morvia_overlay_for_client.pb.h"
#include "MorviaProtocols/proto/morvia_overlay_for_peer.pb.h"
#include "MorviaProtocols/proto/morvia_overlay_for_service.pb.h"
#include "MorviaProtocols/proto/morvia_webbroker_service.pb.h"
#include "MorviaProtocols/proto/zub_pb.pb.h"
#include "tests/support/HexBytes.h"

using testsupport::Hex;
using testsupport::ToHex;

namespace pb = zub::protocols::pb;
namespace peer = morvia::protocols::overlay_for_peer;
namespace service = morvia::protocols::overlay_for_service;
namespace broker = morvia::protocols::webbroker_service;
namespace client = morvia::protocols::overlay_for_client;

namespace {

// One row of the golden table. The message type is hidden behind the two functions, so rows for
// different message classes fit in one vector.
struct GoldenCase {
    std::string name;
    std::function<std::string()> serialise;
    // Parses the bytes into a fresh message and serialises it again.
    std::function<bool(const std::string&, std::string&)> reparse;
    // The expected bytes as hex text. The spaces only group tags, lengths and values for the
    // reader; Hex turns the text into raw bytes.
    std::string hex;
};

// T has to be named by the caller, since it cannot be deduced from a lambda passed as a
// std::function. Naming it also fixes what the auto& parameter of the fill lambda becomes.
template <class T>
GoldenCase Golden(const std::string& name, std::function<void(T&)> fill, const std::string& hex) {
    // The type name goes into the row's name because many rows are just called "all" or
    // "required".
    return {T().GetTypeName() + ": " + name,
            [fill] {
                T message;
                fill(message);
                return message.SerializeAsString();
            },
            [](const std::string& bytes, std::string& again) {
                T message;
                // ParseFromString also returns false when a required field is missing, so a golden
                // row must carry all of them.
                if (!message.ParseFromString(bytes)) {
                    return false;
                }
                again = message.SerializeAsString();
                return true;
            },
            hex};
}

// To read the bytes: a tag is the field number times 8 plus the wire type, where 0 is a varint, 1
// is 8 fixed bytes, 2 is length-delimited and 5 is 4 fixed bytes. So 08 is field 1 as a varint and
// 12 is field 2 with a length. Fields come out in field number order, whatever order the setters
// run in.
std::vector<GoldenCase> GoldenCases() {
    return {
        // zub_pb.proto
        Golden<pb::MessageAuthenticationCode>(
            "all", [](auto& m) { m.set_value("\x01\x02"); }, "0A02 0102"),
        Golden<pb::Header>(
            "all",
            [](auto& m) {
                m.set_sort(1);
                m.set_type(2);
                m.set_size(3);
                m.set_oseq(4);
                // Field 100 needs a two-byte tag: 100 * 8 = 800, which as a varint is A0 06,
                // followed by the value 05.
                m.set_rseq(5);
                // NOT_FOUND is 404 on the wire: 94 03 is 0x14 + 3 * 128.
                m.set_code(pb::Header::NOT_FOUND);
                m.set_description("x");
                m.set_retry_after(7);
                // mutable_authentication_code creates the nested message and marks it present. It
                // is written as field 200 (C2 0C) with length 3 around its own 0A 01 6B.
                m.mutable_authentication_code()->set_value("k");
            },
            "0801 1002 1803 2004 A00605 A8069403 B2060178 B80607 C20C03 0A016B"),
        Golden<pb::Header>(
            "required",
            [](auto& m) {
                m.set_sort(1);
                m.set_type(2);
            },
            "0801 1002"),

        // morvia_overlay_for_peer.proto
        Golden<peer::StateChangeNotification>(
            "all", [](auto& m) { m.set_active(true); }, "0801"),
        Golden<peer::VisibilityChangeNotification>(
            "false", [](auto& m) { m.set_active(false); }, "0800"),
        Golden<peer::VisibilityChangeNotification>(
            "true", [](auto& m) { m.set_active(true); }, "0801"),
        Golden<peer::ShowInvitationDialog>(
            "all", [](auto& m) { m.set_connection_string("cs"); }, "0A02 6373"),
        Golden<peer::ShowWebPage>(
            "all", [](auto& m) { m.set_url("abc"); }, "0A03 616263"),
        Golden<peer::GameJoinRequestNotification>(
            "all",
            [](auto& m) {
                // A fixed 8-byte field is written lowest byte first, so the leading 02 of the
                // constant ends up last in the golden bytes.
                m.set_inviting_user_id(0x0200000000000001ull);
                m.set_connection_string("c");
                m.set_client_id("id");
            },
            "09 0100000000000002 1201 63 1A02 6964"),
        Golden<peer::GameJoinRequestNotification>(
            "required",
            [](auto& m) {
                m.set_inviting_user_id(0x0200000000000001ull);
                m.set_connection_string("c");
            },
            "09 0100000000000002 1201 63"),
        // Unpacked: one tag per element, before field 2.
        Golden<peer::GameInviteSentNotification>(
            "all",
            [](auto& m) {
                m.add_invited_user_ids(1);
                m.add_invited_user_ids(0x0200000000000005ull);
                // The connection string is optional in this message, unlike in
                // GameJoinRequestNotification; the row after this one parses back from no bytes at
                // all.
                m.set_connection_string("c");
            },
            "09 0100000000000000 09 0500000000000002 1201 63"),
        Golden<peer::GameInviteSentNotification>(
            "required", [](auto&) {}, ""),
        Golden<peer::DisablePopups>(
            "all",
            [](auto& m) {
                // Strings repeat the same way as the ids above: each element has its own 0A tag
                // and length.
                m.add_groups("a");
                m.add_groups("bc");
            },
            "0A01 61 0A02 6263"),
        Golden<peer::DisablePopups>(
            "required", [](auto&) {}, ""),

        // morvia_overlay_for_service.proto
        Golden<service::AccessTokenResponse>(
            "all", [](auto& m) { m.set_access_token("tok"); }, "0A03 746F6B"),
        Golden<service::NotifyAchievementUnlocked>(
            "all",
            [](auto& m) {
                m.set_achievement_id(7);
                m.set_key("k");
                m.set_name("n");
                m.set_description("d");
                m.set_image_url_locked("l");
                m.set_image_url_unlocked("u");
                // The field has presence, so an explicit false is still written, as 38 00. Leaving
                // it out makes the parse fail, which the failing table below checks.
                m.set_visible_while_locked(false);
                // 1700000000 is 0x6553F100, so the 8 bytes after tag 41 (field 8) start with 00 F1
                // 53 65.
                m.set_unlock_time(1700000000);
            },
            "09 0700000000000000 1201 6B 1A01 6E 2201 64 2A01 6C "
            "3201 75 3800 41 00F1536500000000"),
        Golden<service::OverlayInitializationNotification>(
            "all", [](auto& m) { m.set_initialized(true); }, "0801"),

        // morvia_webbroker_service.proto
        Golden<broker::AuthRequest>(
            "all", [](auto& m) { m.set_auth_data("a"); }, "0A01 61"),
        Golden<broker::SubscribeTopicRequest>(
            "all", [](auto& m) { m.set_topic("chat"); }, "0A04 63686174"),
        Golden<broker::SubscribeTopicResponse>(
            "all", [](auto& m) { m.set_result("ok"); }, "0A02 6F6B"),
        Golden<broker::MessageFromTopic>(
            "all",
            [](auto& m) {
                m.set_topic("t");
                m.set_content("c");
                // 300 does not fit in 7 bits: it becomes AC 02, that is 0x2C + 2 * 128.
                m.set_id(300);
                m.set_flag(true);
            },
            "0A01 74 1201 63 18AC02 2001"),
        Golden<broker::MessageFromTopic>(
            "required",
            [](auto& m) {
                m.set_topic("t");
                m.set_content("c");
            },
            "0A01 74 1201 63"),

        // morvia_overlay_for_client.proto: every field is required.
        Golden<client::OverlayFrontendInitData>(
            "all",
            [](auto& m) {
                // The ids in this schema are 4 fixed bytes (tag 0D), so 1 takes as much room as a
                // large id would.
                m.set_id(1);
                m.set_data("d");
            },
            "0D 01000000 1201 64"),
        Golden<client::OverlayFrontendInitDataRequest>(
            "all", [](auto& m) { m.set_game_pid(1234); }, "0D D2040000"),
        Golden<client::OverlayFrontendInitDataResponse>(
            "all", [](auto& m) { m.set_data("{}"); }, "0A02 7B7D"),
        Golden<client::OverlayToClientRequest>(
            "all",
            [](auto& m) {
                // A required field set to 0 is written in full; skipping it as a default would
                // make the message unreadable to the peer's parser.
                m.set_id(0);
                m.set_data("abc");
            },
            "0D 00000000 1203 616263"),
        Golden<client::OverlayToClientResponse>(
            "all", [](auto& m) { m.set_data("r"); }, "0A01 72"),
        Golden<client::ClientToOverlayRequest>(
            "all",
            [](auto& m) {
                m.set_id(5);
                m.set_data("x");
            },
            "0D 05000000 1201 78"),
        Golden<client::ClientToOverlayResponse>(
            "all", [](auto& m) { m.set_data("y"); }, "0A01 79"),
    };
}

TEST(SchemaWireTest, EveryMessageSerialisesToItsGoldenBytesAndParsesBack) {
    for (const GoldenCase& c : GoldenCases()) {
        SCOPED_TRACE(c.name);
        // Parsing starts from the golden bytes, not from the output just produced, so an error
        // made alike in writing and reading cannot cancel itself out.
        const std::string bytes = Hex(c.hex);
        EXPECT_EQ(ToHex(bytes), ToHex(c.serialise()));
        std::string again;
        // A failed parse ends the whole test here, as there is nothing to compare; the rows after
        // it are then not run.
        ASSERT_TRUE(c.reparse(bytes, again));
        EXPECT_EQ(ToHex(bytes), ToHex(again));
    }
}

// Builds a named parse attempt that runs only when called. The hex text is captured by value, so
// the closure does not depend on the argument's lifetime.
template <class T>
std::pair<std::string, std::function<bool()>> Parse(const std::string& name, const std::string& hex) {
    return {T().GetTypeName() + ": " + name, [hex] { return T().ParseFromString(Hex(hex)); }};
}

// The failures come in two kinds. Some inputs are well formed but lack a required field, even one
// level down: C2 0C 00 is an empty authentication code without its value. Others are broken as
// bytes: "0801 10" ends after a tag, and B2 06 05 41 announces 5 bytes where 1 is left.
TEST(SchemaWireTest, MissingRequiredFieldsAndMalformedBytesFailToParse) {
    const std::vector<std::pair<std::string, std::function<bool()>>> failing = {
        Parse<pb::Header>("empty (header length 0)", ""),
        Parse<pb::Header>("no sort", "1002"),
        Parse<pb::Header>("no type", "0801"),
        Parse<pb::Header>("authentication code without value", "0801 1002 C20C00"),
        Parse<pb::Header>("truncated varint", "0801 10"),
        Parse<pb::Header>("length past the end", "0801 1002 B20605 41"),
        Parse<pb::MessageAuthenticationCode>("empty", ""),
        Parse<peer::ShowWebPage>("empty", ""),
        Parse<peer::VisibilityChangeNotification>("empty", ""),
        Parse<peer::GameJoinRequestNotification>("no field 1", "1201 63"),
        Parse<peer::GameJoinRequestNotification>("no field 2", "09 0100000000000002"),
        Parse<service::AccessTokenResponse>("empty", ""),
        Parse<service::NotifyAchievementUnlocked>("no visible_while_locked",
                                                  "09 0700000000000000 1201 6B 1A01 6E 2201 64 2A01 6C "
                                                  "3201 75 41 00F1536500000000"),
        Parse<broker::MessageFromTopic>("topic only", "0A01 74"),
        Parse<client::ClientToOverlayRequest>("data only", "1201 78"),
        Parse<client::OverlayFrontendInitDataRequest>("empty", ""),
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.first);
        // The parse runs here, inside the trace scope, so a wrong success is reported with its
        // row's name.
        EXPECT_FALSE(c.second());
    }
}

TEST(SchemaWireTest, ParsesThatKeepOrReadData) {
    service::AccessTokenResponse token;
    // Tag and length 0: the field is present but empty, which satisfies the required check and
    // differs from a missing field.
    ASSERT_TRUE(token.ParseFromString(Hex("0A00")));
    EXPECT_TRUE(token.has_access_token());
    EXPECT_EQ("", token.access_token());

    // The packed form of the repeated ids is accepted too.
    peer::GameInviteSentNotification invite;
    // Here 0A is field 1 as length-delimited data, and length 0x10 = 16 holds two 8-byte ids with
    // no tags between them.
    ASSERT_TRUE(invite.ParseFromString(Hex("0A10 0100000000000000 0500000000000002")));
    ASSERT_EQ(2, invite.invited_user_ids_size());
    EXPECT_EQ(1u, invite.invited_user_ids(0));
    EXPECT_EQ(0x0200000000000005ull, invite.invited_user_ids(1));

    broker::MessageFromTopic topic;
    ASSERT_TRUE(topic.ParseFromString(Hex("0A01 74 1201 63")));
    EXPECT_FALSE(topic.has_id());
    // ParseFromString clears the message first, so nothing carries over from the parse above. The
    // last field holds 2 instead of 1.
    ASSERT_TRUE(topic.ParseFromString(Hex("0A01 74 1201 63 18AC02 2002")));
    EXPECT_EQ(300u, topic.id());
    EXPECT_TRUE(topic.flag());  // any non-zero varint

    // A code outside the enum is kept among the unknown fields; the field
    // reads as its default.
    pb::Header header;
    // AE 02 is 302, sent in field 101. The parse itself must succeed, so a peer with newer codes
    // does not break this reader.
    ASSERT_TRUE(header.ParseFromString(Hex("0801 1002 A806AE02")));
    EXPECT_FALSE(header.has_code());
    EXPECT_EQ(pb::Header::OK, header.code());
    // Tag and value are kept as raw bytes, so the number is not lost even though has_code() is
    // false.
    EXPECT_EQ("A806AE02", ToHex(header.unknown_fields()));

    // Unknown field numbers survive a round trip, byte for byte, after the
    // known fields.
    peer::ShowWebPage page;
    // F8 06 is field 111 as a varint, placed in front of the known field to show that the order
    // changes on output.
    ASSERT_TRUE(page.ParseFromString(Hex("F80605 0A01 61")));
    EXPECT_EQ("a", page.url());
    EXPECT_EQ("0A0161F80605", ToHex(page.SerializeAsString()));
}

// Two names can share one number. Turning the number into a name gives only one of them, so
// VISIBILITY_CHANGE_NOTIFICATION prints as STATE_CHANGE_NOTIFICATION, while parsing accepts
// DISABLE_POPUPS and yields 6.
TEST(SchemaWireTest, EnumNamesValuesAndAliases) {
    EXPECT_EQ("STATE_CHANGE_NOTIFICATION", peer::MessageType_Name(peer::VISIBILITY_CHANGE_NOTIFICATION));
    EXPECT_EQ("OVERLAY_INITIALIZED_NOTIFICATION", peer::MessageType_Name(peer::DISABLE_POPUPS));
    EXPECT_EQ(peer::STATE_CHANGE_NOTIFICATION, peer::VISIBILITY_CHANGE_NOTIFICATION);
    EXPECT_EQ(peer::OVERLAY_INITIALIZED_NOTIFICATION, peer::DISABLE_POPUPS);
    peer::MessageType parsed = peer::UNKNOWN_MESSAGE;
    ASSERT_TRUE(peer::MessageType_Parse("DISABLE_POPUPS", &parsed));
    EXPECT_EQ(6, parsed);
    EXPECT_FALSE(peer::MessageType_Parse("NO_SUCH_TYPE", &parsed));

    // What is valid in one schema's enums: exactly one sort value, and types running from 0 to
    // lastType without a gap.
    struct Range {
        const char* package;
        int sort;
        std::function<bool(int)> sortValid;
        int lastType;
        std::function<bool(int)> typeValid;
    };
    const std::vector<Range> ranges = {
        {"peer", 6, peer::MessageSort_IsValid, 6, peer::MessageType_IsValid},
        {"service", 3, service::MessageSort_IsValid, 5, service::MessageType_IsValid},
        {"broker", 2, broker::MessageSort_IsValid, 5, broker::MessageType_IsValid},
        {"client", 7, client::MessageSort_IsValid, 7, client::MessageType_IsValid},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.package);
        // Running from -1 to 9 tests values on both sides of each range, as the largest lastType
        // is 7.
        for (int v = -1; v <= 9; ++v) {
            EXPECT_EQ(v == r.sort, r.sortValid(v)) << v;
            EXPECT_EQ(v >= 0 && v <= r.lastType, r.typeValid(v)) << v;
        }
    }

    // The values are cast from plain numbers, which ties each name to its number on the wire and
    // not just to its constant.
    EXPECT_EQ("OVERLAY_INITIALIZATION_NOTIFICATION", service::MessageType_Name(service::MessageType(5)));
    EXPECT_EQ("AUTH_RESPONSE", broker::MessageType_Name(broker::MessageType(2)));
    EXPECT_EQ("CLIENT_TO_OVERLAY_RESPONSE", client::MessageType_Name(client::MessageType(7)));
    // 8 lies just past the last client type, and a number without a name gives an empty string.
    EXPECT_EQ("", client::MessageType_Name(client::MessageType(8)));
    EXPECT_EQ("UNAVAILABLE", pb::Header::Code_Name(pb::Header::UNAVAILABLE));
    EXPECT_EQ(503, pb::Header::UNAVAILABLE);
    int codes = 0;
    // Counts the valid codes by trying each number, so adding or removing a code within this span
    // changes the total.
    for (int v = -1; v <= 1000; ++v) {
        codes += pb::Header::Code_IsValid(v) ? 1 : 0;
    }
    EXPECT_EQ(11, codes);
}

// The package is part of the name, which keeps equal message names in different schemas apart.
// Golden and Parse use these names to label their rows.
TEST(SchemaWireTest, TypeNamesAreFullyQualified) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {pb::MessageAuthenticationCode().GetTypeName(), "zub.protocols.pb.MessageAuthenticationCode"},
        {pb::Header().GetTypeName(), "zub.protocols.pb.Header"},
        {peer::ShowWebPage().GetTypeName(), "morvia.protocols.overlay_for_peer.ShowWebPage"},
        {service::AccessTokenResponse().GetTypeName(),
         "morvia.protocols.overlay_for_service.AccessTokenResponse"},
        {broker::MessageFromTopic().GetTypeName(), "morvia.protocols.webbroker_service.MessageFromTopic"},
        {client::OverlayToClientRequest().GetTypeName(),
         "morvia.protocols.overlay_for_client.OverlayToClientRequest"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(n.second, n.first);
    }
}

}  // namespace
