// fake-desktop-client's own ZubPb framing and message codecs, written apart
// from the overlay's frame code so that a fault shared by both sides cannot
// hide. Only the classes that protoc generates from the schemas are shared.
//
//   frame := H:u16 (big-endian) header:H bytes content:S bytes
//   S     := the header's `size`, 0 when absent
//
// A codec turns the fields of one message (name=value texts) into content
// bytes and back, by (sort, type) and by whether it is a response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "MorviaProtocols/proto/zub_pb.pb.h"

namespace fakeclient {

// Field name and value text, in the message's field order.
using Fields = std::vector<std::pair<std::string, std::string>>;

// Largest content this side accepts from the overlay.
constexpr uint32_t kMaxContent = 64u * 1024 * 1024;
constexpr size_t kMaxHeader = 65535;

// What a frame is, by its header and (sort, type).
enum class Kind {
    Request,       // the overlay's requests: (2,3) (3,1) (7,2) (7,4); ours: (7,6)
    Notification,  // the overlay's notifications: (3,5) (6,1) (6,3) (6,5)
    Response,      // `rseq` present
    Message,       // anything else without `rseq`
};

// The header of a frame this side writes. Code 200 is not written; a code
// outside the wire enum is written as its field number among the unknown
// fields, as the peer's own serialiser would.
struct HeaderSpec {
    uint32_t sort = 0;
    uint32_t type = 0;
    bool hasOseq = false;
    uint32_t oseq = 0;
    bool hasRseq = false;
    uint32_t rseq = 0;
    int32_t code = 200;
    std::string description;
    bool hasRetryAfter = false;
    uint32_t retryAfter = 0;
    bool overrideSize = false;  // announce `size` regardless of the content
    uint32_t size = 0;
};

// The frame's bytes (header from spec, `size` from the content unless
// overridden); false when the header does not fit the 16-bit length.
bool EncodeFrame(const HeaderSpec& spec, const std::string& content, std::string& out, std::string& error);

enum class Cut { Ok, NeedMore, Bad };

// Cuts one frame off the front of data: Ok with header, content and used
// bytes; NeedMore while it is incomplete; Bad (with error) for a header that
// does not parse or a size over kMaxContent.
Cut CutFrame(const char* data, size_t size, zub::protocols::pb::Header& header, std::string& content,
             size_t& used, std::string& error);

// The response code the header carries: the field, else a number in the
// unknown fields under the same field number, else 200.
int32_t HeaderCode(const zub::protocols::pb::Header& header);
// The header's fields as name=value texts (absent fields left out).
Fields HeaderFields(const zub::protocols::pb::Header& header);

Kind Classify(const zub::protocols::pb::Header& header);
bool IsOverlayRequest(uint32_t sort, uint32_t type);
bool IsOverlayNotification(uint32_t sort, uint32_t type);
const char* KindName(Kind kind);

// The codec for (sort, type) — for a response, the (sort, type) of the
// request it answers (the response header repeats it). Null when none is
// known; a known message without content (3,1), (3,3) has a codec with no
// fields.
struct Codec;
const Codec* FindCodec(uint32_t sort, uint32_t type, bool response);
const char* CodecName(const Codec& codec);
// Whether the codec has a field of that name.
bool HasField(const Codec& codec, const std::string& name);
std::vector<std::string> FieldNames(const Codec& codec);

// Builds the content from fields (unknown names and bad values fail); the
// fields left out stay unset, so a required one missing gives content the
// overlay must refuse.
bool EncodeContent(const Codec& codec, const Fields& fields, std::string& out, std::string& error);
// Parses content; false (with error) when it is malformed or lacks a
// required field.
bool DecodeContent(const Codec& codec, const std::string& content, Fields& out, std::string& error);

// Blank-free upper-case hex, cut after `limit` bytes with "...".
std::string ToHex(const std::string& bytes, size_t limit = 64);
// Hex digits, blanks allowed; false on anything else or an odd count.
bool FromHex(const std::string& text, std::string& out);
// A value as the output lines print it: quoted with C escapes when it is
// empty or holds blanks, quotes or control characters.
std::string Quote(const std::string& value);

}  // namespace fakeclient
