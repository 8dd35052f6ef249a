/*
 * Turns name=value texts into protobuf content, wraps that content in length-prefixed frames, and
 * takes received frames apart again. Outgoing data passes from FindCodec through EncodeContent to
 * EncodeFrame; incoming bytes go through CutFrame, after which Classify tells what the frame is
 * and DecodeContent lists its fields. Both directions share one static table of codecs, built on
 * first use and read-only afterwards, in which a message is described by a list of field setters
 * and getters. Failures come back as false or Cut::Bad with a text in error, and offending bytes
 * or values are put into it through ToHex and Quote.
 */
#include "tools/fake-desktop-client/Wire.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>

#include "MorviaProtocols/proto/morvia_overlay_for_client.pb.h"
#include "MorviaProtocols/proto/morvia_overlay_for_peer.pb.h"
#include "MorviaProtocols/proto/morvia_overlay_for_service.pb.h"
#include "MorviaProtocols/proto/morvia_webbroker_service.pb.h"

namespace fakeclient {

namespace pb = zub::protocols::pb;
namespace peer = morvia::protocols::overlay_for_peer;
namespace service = morvia::protocols::overlay_for_service;
namespace broker = morvia::protocols::webbroker_service;
namespace client = morvia::protocols::overlay_for_client;

namespace {

// Field number of the header's code, used where a code travels as an unknown field. EncodeFrame
// writes it and UnknownCode looks for it, so both must agree with the header schema.
constexpr uint32_t kCodeField = 101;

// Protobuf varint: seven bits per byte, lowest group first, with the top bit set on every byte
// except the last. For example 808 is 6 * 128 + 40, so it becomes A8 06.
void PutVarint(uint64_t value, std::string& out) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Reads one varint and moves at past it. The shift bound admits at most ten bytes, enough for 64
// bits. Returns false when the input ends or the tenth byte still has its top bit set; at has then
// moved and value is partial, so callers must give up on the input.
bool GetVarint(const std::string& in, size_t& at, uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && at < in.size(); shift += 7) {
        const auto byte = static_cast<unsigned char>(in[at++]);
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

// Base 0 lets strtoull take the notation from the prefix: "16", "0x10" and "020" all give 16,
// while "08" fails because 8 is no octal digit.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& value) {
    // strtoull itself would skip a leading blank and accept a sign, turning "-1" into the largest
    // value, so these are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    // strtoull reports overflow only through errno and does not reset it on success, so a value
    // left from an earlier call would look like a failure.
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    // A stop before the end of the text means trailing characters, so "12x" is refused rather than
    // read as 12.
    if (errno != 0 || *end != '\0' || parsed > max)
        return false;
    value = parsed;
    return true;
}

// Accepts exactly these four spellings, case included, and leaves value alone otherwise. Decoding
// prints "true" or "false", so its output can be fed back in.
bool ParseBool(const std::string& text, bool& value) {
    if (text == "true" || text == "1") {
        value = true;
        return true;
    }
    if (text == "false" || text == "0") {
        value = false;
        return true;
    }
    return false;
}

// One field of message M: how to set it from a text and how to list it.
template <class M>
struct FieldDef {
    // Points to a string literal made by the macros below, so it needs no owner.
    const char* name;
    // False means the text does not fit the field's type. A plain function pointer is enough
    // because the macros' lambdas capture nothing.
    bool (*set)(M&, const std::string&);
    // Appends the field to the list if it is present in the message, and adds nothing otherwise,
    // so an unset field can be told from one set to its default.
    void (*get)(const M&, Fields&);
};

// clang-format off
#define FDC_STRING(M, f)                                                                  \
    FieldDef<M>{#f,                                                                       \
                [](M& m, const std::string& v) { m.set_##f(v); return true; },            \
                [](const M& m, Fields& o) { if (m.has_##f()) o.emplace_back(#f, m.f()); }}
// The text is parsed into a local first, so a bad value leaves the field unset.
#define FDC_BOOL(M, f)                                                                    \
    FieldDef<M>{#f,                                                                       \
                [](M& m, const std::string& v) {                                          \
                    bool b = false;                                                       \
                    if (!ParseBool(v, b)) return false;                                   \
                    m.set_##f(b);                                                         \
                    return true;                                                          \
                },                                                                        \
                [](const M& m, Fields& o) {                                               \
                    if (m.has_##f()) o.emplace_back(#f, m.f() ? "true" : "false");        \
                }}
// max must not exceed what the field's own type holds: the setter receives a 64-bit number and
// would silently cut a larger one. With UINT32_MAX, 4294967296 is refused instead of becoming 0.
#define FDC_UINT(M, f, max)                                                               \
    FieldDef<M>{#f,                                                                       \
                [](M& m, const std::string& v) {                                          \
                    uint64_t n = 0;                                                       \
                    if (!ParseUnsigned(v, max, n)) return false;                          \
                    m.set_##f(n);                                                         \
                    return true;                                                          \
                },                                                                        \
                [](const M& m, Fields& o) {                                               \
                    if (m.has_##f()) o.emplace_back(#f, std::to_string(m.f()));           \
                }}
// Each occurrence of the name adds one element.
#define FDC_REPEATED_STRING(M, f)                                                         \
    FieldDef<M>{#f,                                                                       \
                [](M& m, const std::string& v) { m.add_##f(v); return true; },            \
                [](const M& m, Fields& o) { for (const auto& e : m.f()) o.emplace_back(#f, e); }}
// Like the repeated string form: one name=value pair per element, both ways, so two ids are given
// as two pairs with the same name and listed as two pairs in order.
#define FDC_REPEATED_UINT64(M, f)                                                         \
    FieldDef<M>{#f,                                                                       \
                [](M& m, const std::string& v) {                                          \
                    uint64_t n = 0;                                                       \
                    if (!ParseUnsigned(v, UINT64_MAX, n)) return false;                   \
                    m.add_##f(n);                                                         \
                    return true;                                                          \
                },                                                                        \
                [](const M& m, Fields& o) {                                               \
                    for (const auto e : m.f()) o.emplace_back(#f, std::to_string(e));     \
                }}
// clang-format on

}  // namespace

// Declared in the header but defined here, so callers can only hold a pointer or reference and go
// through the functions below. It sits outside the unnamed namespace to be the same type the
// header declares. The message class is hidden inside the two functions, which lets codecs of
// different messages share one vector.
struct Codec {
    uint32_t sort;
    uint32_t type;
    bool response;
    std::string name;
    std::vector<std::string> fields;
    std::function<bool(const Fields&, std::string&, std::string&)> encode;
    std::function<bool(const std::string&, Fields&, std::string&)> decode;
};

namespace {

// Builds a codec for message class M from its field table. The order of defs is the order in which
// decode lists the fields.
template <class M>
Codec MakeCodec(uint32_t sort, uint32_t type, bool response, std::vector<FieldDef<M>> defs) {
    // Both lambdas need the table after this function returns. Sharing it keeps it alive as long
    // as either one exists, and copying a Codec does not copy the table.
    auto shared = std::make_shared<std::vector<FieldDef<M>>>(std::move(defs));
    Codec codec;
    codec.sort = sort;
    codec.type = type;
    codec.response = response;
    // The name comes from the schema, so error texts show the full protobuf type name.
    codec.name = M().GetTypeName();
    for (const auto& d : *shared)
        codec.fields.push_back(d.name);
    // Applies the pairs in the order given: a repeated name overwrites a single-valued field and
    // adds an element to a repeated one. out is assigned only after all pairs were accepted, so a
    // failure leaves it as it was.
    codec.encode = [shared](const Fields& in, std::string& out, std::string& error) {
        M message;
        for (const auto& field : in) {
            const FieldDef<M>* def = nullptr;
            for (const auto& d : *shared)
                if (field.first == d.name)
                    def = &d;
            if (def == nullptr) {
                error = "no field " + field.first + " in " + message.GetTypeName();
                return false;
            }
            if (!def->set(message, field.second)) {
                error = "bad value for " + field.first + ": " + Quote(field.second);
                return false;
            }
        }
        // The partial form skips the check for required fields, which allows a deliberately
        // incomplete message to be sent.
        out = message.SerializePartialAsString();
        return true;
    };
    // Appends to out without clearing it, so the caller should pass an empty list unless it wants
    // the fields added to others.
    codec.decode = [shared](const std::string& content, Fields& out, std::string& error) {
        M message;
        // Parsing partially and checking for required fields afterwards separates the two
        // failures, so the error tells malformed bytes from a missing field.
        if (!message.ParsePartialFromString(content)) {
            error = "content is no " + message.GetTypeName() + ": " + ToHex(content);
            return false;
        }
        if (!message.IsInitialized()) {
            error = "content lacks a required field of " + message.GetTypeName() + ": " + ToHex(content);
            return false;
        }
        for (const auto& d : *shared)
            d.get(message, out);
        return true;
    };
    return codec;
}

// A message that has no content of its own.
Codec EmptyCodec(uint32_t sort, uint32_t type, const char* name) {
    // codec.fields stays empty, so HasField is false for any name and no field can be set.
    Codec codec;
    codec.sort = sort;
    codec.type = type;
    codec.response = false;
    codec.name = name;
    codec.encode = [](const Fields& in, std::string& out, std::string& error) {
        if (!in.empty()) {
            error = "this message has no fields (use body=HEX for content)";
            return false;
        }
        out.clear();
        return true;
    };
    // Any content byte at all is an error here; the message consists of its header alone.
    codec.decode = [](const std::string& content, Fields&, std::string& error) {
        if (!content.empty()) {
            error = "content where none belongs: " + ToHex(content);
            return false;
        }
        return true;
    };
    return codec;
}

// The table behind FindCodec. A lookup takes the first match, so the combination of sort, type and
// response must be unique; (7, 2) occurs twice because the request and its response differ in the
// flag. A new message needs an entry here and, if it is an overlay request or notification, its
// pair in the functions that Classify uses.
const std::vector<Codec>& Codecs() {
    using AU = service::NotifyAchievementUnlocked;
    using GJ = peer::GameJoinRequestNotification;
    using GI = peer::GameInviteSentNotification;
    using MT = broker::MessageFromTopic;
    // Built once, on the first call, and never changed after that, so the pointers that FindCodec
    // hands out stay valid.
    static const std::vector<Codec> codecs = [] {
        std::vector<Codec> c;
        // The overlay's requests and notifications.
        c.push_back(MakeCodec<broker::SubscribeTopicRequest>(
            2, 3, false, {FDC_STRING(broker::SubscribeTopicRequest, topic)}));
        c.push_back(EmptyCodec(3, 1, "AccessTokenRequest (no content)"));
        c.push_back(MakeCodec<client::OverlayFrontendInitDataRequest>(
            7, 2, false, {FDC_UINT(client::OverlayFrontendInitDataRequest, game_pid, UINT32_MAX)}));
        c.push_back(MakeCodec<client::OverlayToClientRequest>(
            7, 4, false,
            {FDC_UINT(client::OverlayToClientRequest, id, UINT32_MAX),
             FDC_STRING(client::OverlayToClientRequest, data)}));
        c.push_back(MakeCodec<service::OverlayInitializationNotification>(
            3, 5, false, {FDC_BOOL(service::OverlayInitializationNotification, initialized)}));
        c.push_back(MakeCodec<peer::VisibilityChangeNotification>(
            6, 1, false, {FDC_BOOL(peer::VisibilityChangeNotification, active)}));
        c.push_back(MakeCodec<GJ>(6, 3, false,
                                  {FDC_UINT(GJ, inviting_user_id, UINT64_MAX),
                                   FDC_STRING(GJ, connection_string), FDC_STRING(GJ, client_id)}));
        c.push_back(MakeCodec<GI>(
            6, 5, false, {FDC_REPEATED_UINT64(GI, invited_user_ids), FDC_STRING(GI, connection_string)}));
        // The client's messages to the overlay.
        c.push_back(MakeCodec<peer::ShowWebPage>(6, 4, false, {FDC_STRING(peer::ShowWebPage, url)}));
        c.push_back(MakeCodec<peer::ShowInvitationDialog>(
            6, 2, false, {FDC_STRING(peer::ShowInvitationDialog, connection_string)}));
        c.push_back(
            MakeCodec<AU>(3, 4, false,
                          {FDC_UINT(AU, achievement_id, UINT64_MAX), FDC_STRING(AU, key),
                           FDC_STRING(AU, name), FDC_STRING(AU, description),
                           FDC_STRING(AU, image_url_locked), FDC_STRING(AU, image_url_unlocked),
                           FDC_BOOL(AU, visible_while_locked), FDC_UINT(AU, unlock_time, UINT64_MAX)}));
        c.push_back(EmptyCodec(3, 3, "Shutdown (no content)"));
        c.push_back(
            MakeCodec<peer::DisablePopups>(6, 6, false, {FDC_REPEATED_STRING(peer::DisablePopups, groups)}));
        c.push_back(MakeCodec<MT>(2, 5, false,
                                  {FDC_STRING(MT, topic), FDC_STRING(MT, content),
                                   FDC_UINT(MT, id, UINT64_MAX), FDC_BOOL(MT, flag)}));
        c.push_back(MakeCodec<client::OverlayFrontendInitData>(
            7, 1, false,
            {FDC_UINT(client::OverlayFrontendInitData, id, UINT32_MAX),
             FDC_STRING(client::OverlayFrontendInitData, data)}));
        c.push_back(MakeCodec<client::ClientToOverlayRequest>(
            7, 6, false,
            {FDC_UINT(client::ClientToOverlayRequest, id, UINT32_MAX),
             FDC_STRING(client::ClientToOverlayRequest, data)}));
        // Responses, by the (sort, type) their header carries.
        c.push_back(MakeCodec<service::AccessTokenResponse>(
            3, 1, true, {FDC_STRING(service::AccessTokenResponse, access_token)}));
        c.push_back(MakeCodec<client::OverlayFrontendInitDataResponse>(
            7, 2, true, {FDC_STRING(client::OverlayFrontendInitDataResponse, data)}));
        c.push_back(MakeCodec<client::OverlayToClientResponse>(
            7, 4, true, {FDC_STRING(client::OverlayToClientResponse, data)}));
        c.push_back(MakeCodec<broker::SubscribeTopicResponse>(
            2, 3, true, {FDC_STRING(broker::SubscribeTopicResponse, result)}));
        // This response is keyed (7, 7), while ClientToOverlayRequest is keyed (7, 6), so a lookup
        // for it must pass type 7.
        c.push_back(MakeCodec<client::ClientToOverlayResponse>(
            7, 7, true, {FDC_STRING(client::ClientToOverlayResponse, data)}));
        return c;
    }();
    return codecs;
}

}  // namespace

// Builds the header first and touches out only once the header is known to fit, so a failure
// leaves out unchanged.
bool EncodeFrame(const HeaderSpec& spec, const std::string& content, std::string& out, std::string& error) {
    pb::Header header;
    header.set_sort(spec.sort);
    header.set_type(spec.type);
    // An override is written even when it is 0, and the content still follows in full. Announcing
    // 10 with 5 bytes of content leaves a reader waiting for 5 more; announcing 3 makes it take
    // the last 2 as the start of the next frame.
    if (spec.overrideSize)
        header.set_size(spec.size);
    else if (!content.empty())
        header.set_size(static_cast<uint32_t>(content.size()));
    if (spec.hasOseq)
        header.set_oseq(spec.oseq);
    // Code, description and retry-after belong to a response: without hasRseq they are ignored
    // even if the spec sets them.
    if (spec.hasRseq) {
        header.set_rseq(spec.rseq);
        if (spec.code != 200) {
            // The generated setter is meant for values of the enum only, so any other number has
            // to be written by hand as raw field bytes.
            if (pb::Header::Code_IsValid(spec.code)) {
                header.set_code(static_cast<pb::Header::Code>(spec.code));
            } else {
                std::string& unknown = *header.mutable_unknown_fields();
                // The tag is the field number shifted by three with wire type 0 (varint) in the
                // low bits: 101 * 8 = 808, written as A8 06.
                PutVarint(kCodeField << 3, unknown);
                // Protobuf encodes a negative enum value sign-extended to 64 bits, hence the step
                // through int64_t. Code -1 takes ten bytes, nine FF and then 01.
                PutVarint(static_cast<uint64_t>(static_cast<int64_t>(spec.code)), unknown);
            }
        }
        if (!spec.description.empty())
            header.set_description(spec.description);
        if (spec.hasRetryAfter)
            header.set_retry_after(spec.retryAfter);
    }
    const std::string bytes = header.SerializePartialAsString();
    if (bytes.size() > kMaxHeader) {
        error = "header of " + std::to_string(bytes.size()) + " bytes does not fit the 16-bit length";
        return false;
    }
    out.clear();
    // High byte first: a header of 300 bytes (0x012C) gets the prefix 01 2C.
    out.push_back(static_cast<char>(bytes.size() >> 8));
    out.push_back(static_cast<char>(bytes.size() & 0xFF));
    out += bytes;
    out += content;
    return true;
}

// Keeps no state between calls: after NeedMore the caller passes the same bytes again with more
// behind them. content and used are set only on Ok, while header may already be overwritten on the
// other results, so none of them should be read unless the result is Ok.
Cut CutFrame(const char* data, size_t size, pb::Header& header, std::string& content, size_t& used,
             std::string& error) {
    if (size < 2)
        return Cut::NeedMore;
    // Through plain char, a byte of 0x80 or more could be negative and spoil the length.
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const size_t length = static_cast<size_t>(bytes[0]) << 8 | bytes[1];
    if (size < 2 + length)
        return Cut::NeedMore;
    header.Clear();
    if (!header.ParsePartialFromArray(data + 2, static_cast<int>(length)) || !header.IsInitialized()) {
        error = "header of " + std::to_string(length) +
                " bytes does not parse: " + ToHex(std::string(data, 2 + length));
        return Cut::Bad;
    }
    // Example: the prefix 00 04, a 4-byte header and size 5 make a frame of 11 bytes. With 8 bytes
    // at hand only 2 of the content are there, so the answer is NeedMore; with 12, used is 11 and
    // one byte remains for the next frame.
    const uint32_t contentSize = header.has_size() ? header.size() : 0;
    // Checked before waiting for the content, so an oversized announcement fails at once instead
    // of making the caller gather data for it.
    if (contentSize > kMaxContent) {
        error = "header announces " + std::to_string(contentSize) +
                " bytes of content: " + ToHex(std::string(data, 2 + length));
        return Cut::Bad;
    }
    // The subtraction cannot wrap, since size was found to be at least 2 + length above. Adding
    // contentSize on the other side is avoided the same way.
    if (size - 2 - length < contentSize)
        return Cut::NeedMore;
    content.assign(data + 2 + length, contentSize);
    used = 2 + length + contentSize;
    return Cut::Ok;
}

namespace {

// The last code field among the unknown fields (a number outside the enum).
bool UnknownCode(const pb::Header& header, int32_t& code) {
    // The raw bytes of fields the parser did not recognise, which is also where protobuf puts an
    // enum number it does not know. They are walked field by field, because the code may stand
    // behind others.
    const std::string& unknown = header.unknown_fields();
    bool found = false;
    size_t at = 0;
    while (at < unknown.size()) {
        uint64_t tag = 0;
        uint64_t value = 0;
        // On bytes that cannot be read further, the walk ends with what was found so far.
        if (!GetVarint(unknown, at, tag))
            return found;
        // The low three bits of a tag are the wire type, which tells how to step over the value;
        // the rest is the field number.
        switch (tag & 7) {
            case 0:
                if (!GetVarint(unknown, at, value))
                    return found;
                if (tag >> 3 == kCodeField) {
                    // Narrowing undoes the sign extension, so a code of -1 comes back as -1. The
                    // walk goes on after a match, so a later occurrence replaces this one, as
                    // protobuf does for a single-valued field.
                    code = static_cast<int32_t>(value);
                    found = true;
                }
                break;
            // Fixed 64-bit value. The step may go past the end of a truncated buffer; the loop
            // condition then stops the walk before anything is read.
            case 1:
                at += 8;
                break;
            case 2:
                // Compared with what is left rather than by adding to at, so a huge length cannot
                // overflow the position.
                if (!GetVarint(unknown, at, value) || value > unknown.size() - at)
                    return found;
                at += value;
                break;
            case 5:
                at += 4;
                break;
            // Groups and undefined wire types have no length that could be skipped here, so the
            // walk stops.
            default:
                return found;
        }
    }
    return found;
}

}  // namespace

// A recognised code field wins over any number among the unknown fields.
int32_t HeaderCode(const pb::Header& header) {
    if (header.has_code())
        return header.code();
    int32_t code = 200;
    return UnknownCode(header, code) ? code : 200;
}

// sort and type are listed in every case, the others only when present, in this fixed order.
Fields HeaderFields(const pb::Header& header) {
    Fields fields = {{"sort", std::to_string(header.sort())}, {"type", std::to_string(header.type())}};
    if (header.has_size())
        fields.emplace_back("size", std::to_string(header.size()));
    if (header.has_oseq())
        fields.emplace_back("oseq", std::to_string(header.oseq()));
    if (header.has_rseq())
        fields.emplace_back("rseq", std::to_string(header.rseq()));
    // Used only to learn whether a code is there; the printed value comes from HeaderCode. A
    // response without a code therefore lists none, although HeaderCode gives 200 for it.
    int32_t unknownCode = 0;
    if (header.has_code() || UnknownCode(header, unknownCode))
        fields.emplace_back("code", std::to_string(HeaderCode(header)));
    if (header.has_description())
        fields.emplace_back("desc", header.description());
    if (header.has_retry_after())
        fields.emplace_back("retry_after", std::to_string(header.retry_after()));
    return fields;
}

bool IsOverlayRequest(uint32_t sort, uint32_t type) {
    return (sort == 2 && type == 3) || (sort == 3 && type == 1) || (sort == 7 && (type == 2 || type == 4));
}

// A notification missing here would be classified as Message even if the table has a codec for it.
bool IsOverlayNotification(uint32_t sort, uint32_t type) {
    return (sort == 3 && type == 5) || (sort == 6 && (type == 1 || type == 3 || type == 5));
}

Kind Classify(const pb::Header& header) {
    // Must come first: a response can carry the sort and type of its request, so a response with
    // (7, 2) would otherwise count as a request.
    if (header.has_rseq())
        return Kind::Response;
    // (7, 6) is the request sent by this side, so it is added here and not in IsOverlayRequest,
    // which covers the overlay's own.
    if (IsOverlayRequest(header.sort(), header.type()) || (header.sort() == 7 && header.type() == 6))
        return Kind::Request;
    if (IsOverlayNotification(header.sort(), header.type()))
        return Kind::Notification;
    return Kind::Message;
}

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Request:
            return "request";
        case Kind::Notification:
            return "notification";
        case Kind::Response:
            return "response";
        // Leaves the switch for the shared return below, which also gives a value outside the enum
        // a name.
        case Kind::Message:
            break;
    }
    return "message";
}

// The result points into the static table: the caller must not free it and may keep it.
const Codec* FindCodec(uint32_t sort, uint32_t type, bool response) {
    for (const Codec& codec : Codecs())
        if (codec.sort == sort && codec.type == type && codec.response == response)
            return &codec;
    return nullptr;
}

// The pointer stays valid as long as the codec, which for one from FindCodec is until the
// program's static objects are destroyed.
const char* CodecName(const Codec& codec) {
    return codec.name.c_str();
}

bool HasField(const Codec& codec, const std::string& name) {
    for (const std::string& field : codec.fields)
        if (field == name)
            return true;
    return false;
}

std::vector<std::string> FieldNames(const Codec& codec) {
    return codec.fields;
}

bool EncodeContent(const Codec& codec, const Fields& fields, std::string& out, std::string& error) {
    return codec.encode(fields, out, error);
}

bool DecodeContent(const Codec& codec, const std::string& content, Fields& out, std::string& error) {
    return codec.decode(content, out, error);
}

// limit counts input bytes, not digits: 70 bytes with a limit of 64 give 128 digits and then
// "...(70 bytes)", where the number is the full size.
std::string ToHex(const std::string& bytes, size_t limit) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        // Without the cast, a byte of 0x80 or more could become a negative index into the digits.
        const auto b = static_cast<unsigned char>(bytes[i]);
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    if (bytes.size() > limit)
        text += "...(" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

// Blanks are dropped before the digits are paired, so "08 01" and "0 801" give the same two bytes.
// An empty text succeeds with empty output; on failure out is left alone.
bool FromHex(const std::string& text, std::string& out) {
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\t')
            digits.push_back(c);
    if (digits.size() % 2 != 0 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    out.clear();
    // The check above leaves only complete pairs of hex digits, so stoul cannot throw here.
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return true;
}

// First decides whether quotes are needed at all, then escapes. abc stays as it is, a b becomes "a
// b", and an empty value becomes "" so that it remains visible in the output.
std::string Quote(const std::string& value) {
    bool plain = !value.empty();
    // Unsigned, so that bytes of 0x80 and up compare as large values and not as negative ones
    // below the blank.
    for (unsigned char c : value)
        if (c <= ' ' || c == '"' || c == '\\' || c >= 0x7F)
            plain = false;
    if (plain)
        return value;
    static const char* const kDigits = "0123456789ABCDEF";
    std::string text = "\"";
    for (unsigned char c : value) {
        switch (c) {
            case '"':
                text += "\\\"";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            default:
                // Control characters without a short escape become \x and exactly two digits, for
                // example \x01 or \x7F.
                if (c < ' ' || c == 0x7F) {
                    text += "\\x";
                    text.push_back(kDigits[c >> 4]);
                    text.push_back(kDigits[c & 0x0F]);
                } else {
                    text.push_back(static_cast<char>(c));  // UTF-8 passes as it is
                }
        }
    }
    return text + "\"";
}

}  // namespace fakeclient
