// The ZubPb frame, the unit of every message on the desktop-client link
// (both directions; no magic, version, checksum or padding between frames):
//
//   frame    := H:u16 (big-endian) header:H bytes content:S bytes
//   header   := zub.protocols.pb.Header, protobuf wire encoding
//   S        := the header's `size`, 0 when absent
//
// Header fields set by the writer, by kind of message:
//
//   kind      sort,type  size             oseq    rseq    code      description  retry_after
//   request   always     content not ""   always  -       -         -            -
//   response  always     content not ""   -       always  not 200   not ""       when set
//   ad-hoc    always     content not ""   -       -       -         -            -
//
// A frame whose header has `rseq` is a response; any other is a request or an
// ad-hoc message, whose id is `oseq` (absent or 0: none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ZubUtils/zubpb/ZubPbResponseCode.h"

namespace zub {
namespace protocols {
namespace pb {
class Header;
}  // namespace pb
}  // namespace protocols

class ZubPbHeader;
class ZubPbRequestHeader;
class ZubPbResponseHeader;

// Pure functions over the frame; safe on any thread.
class ZubPbWire {
public:
    static constexpr size_t LENGTH_PREFIX_SIZE = 2;
    // The largest header the 16-bit length can describe.
    static constexpr size_t MAX_HEADER_SIZE = 65535;
    // The largest content a reader accepts; a header announcing more breaks
    // the link.
    static constexpr uint32_t MAX_CONTENT_SIZE = 16u * 1024 * 1024;

    ZubPbWire() = delete;

    // The wire header of a request, a response or an ad-hoc message (chosen
    // by the static type of the argument) with the given content, per the
    // table above. A response code outside the wire enum is carried as the
    // same field number among the unknown fields, so it still reaches the
    // peer as that number.
    static protocols::pb::Header ToWireHeader(const ZubPbRequestHeader& header, const std::string& content);
    static protocols::pb::Header ToWireHeader(const ZubPbResponseHeader& header, const std::string& content);
    static protocols::pb::Header ToWireHeader(const ZubPbHeader& header, const std::string& content);

    // Appends one frame to out. False, with out unchanged, when the header
    // lacks a required field, announces a size other than the content's, or
    // serialises to more than MAX_HEADER_SIZE bytes.
    static bool EncodeFrame(const protocols::pb::Header& header, const std::string& content,
                            std::string& out);
    // The same for the frame's length prefix and header alone, for a writer
    // that sends the content of contentSize bytes after them.
    static bool EncodeFrameHead(const protocols::pb::Header& header, size_t contentSize, std::string& out);

    // The header length from the first two bytes of a frame.
    static uint16_t ReadHeaderLength(const char* prefix);
    // Parses H header bytes; false on malformed input or a missing required
    // field (a length of 0 is therefore refused). Unknown fields are kept.
    static bool DecodeHeader(const char* data, size_t length, protocols::pb::Header& out);
    // The content length the header announces (0 when absent).
    static uint32_t ContentSize(const protocols::pb::Header& header);
    static bool IsResponse(const protocols::pb::Header& header);

    // Sort, type and the message id (`oseq`, 0 when absent).
    static void FromWireHeader(const protocols::pb::Header& wire, ZubPbHeader& out);
    // Sort, type, reference id (`rseq`), code (ResponseCode), description
    // and retry-after when present.
    static void FromWireHeader(const protocols::pb::Header& wire, ZubPbResponseHeader& out);

    // The response code: the field when it is a named code, else the number
    // found under the same field number among the unknown fields (the last
    // one), else OK (200).
    static ZubPbResponseCode ResponseCode(const protocols::pb::Header& header);
};

}  // namespace zub
