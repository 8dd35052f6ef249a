/*
 * Converts in-memory headers to protobuf headers and frames, and back. To send, ToWireHeader picks
 * the fields for the kind of message and takes the size from the content; EncodeFrame or
 * EncodeFrameHead then checks that size and writes the bytes. To receive, ReadHeaderLength says
 * how many bytes DecodeHeader needs, ContentSize how many follow, and IsResponse which
 * FromWireHeader fits. MAX_CONTENT_SIZE is not applied here.
 */
#include "ZubUtils/zubpb/ZubPbWire.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include <limits>

#include "MorviaProtocols/proto/zub_pb.pb.h"
#include "ZubUtils/zubpb/ZubPbRequestHeader.h"
#include "ZubUtils/zubpb/ZubPbResponseHeader.h"

namespace zub {

namespace {

using protocols::pb::Header;
using WireFormatLite = google::protobuf::internal::WireFormatLite;

// The tag joins field number and wire type, so comparing it whole also passes over a code field
// that is not a varint.
const uint32_t CODE_TAG = WireFormatLite::MakeTag(Header::kCodeFieldNumber, WireFormatLite::WIRETYPE_VARINT);

Header BaseWireHeader(const ZubPbHeader& header, const std::string& content) {
    Header wire;
    wire.set_sort(header.GetSort());
    wire.set_type(header.GetType());
    if (!content.empty()) {
        // A content too long for the field is refused by EncodeFrame (the
        // announced size then differs from the content's).
        wire.set_size(static_cast<uint32_t>(content.size()));
    }
    return wire;
}

}  // namespace

Header ZubPbWire::ToWireHeader(const ZubPbRequestHeader& header, const std::string& content) {
    Header wire = BaseWireHeader(header, content);
    wire.set_oseq(header.GetMessageID());
    return wire;
}

Header ZubPbWire::ToWireHeader(const ZubPbResponseHeader& header, const std::string& content) {
    Header wire = BaseWireHeader(header, content);
    // Set even when the id is 0, because IsResponse tests the presence of rseq, not its value.
    wire.set_rseq(header.GetReferenceMessageID());
    // Only OK may be left out, since ResponseCode reads a missing code as 200; UNKNOWN_RESPONSE
    // (0) has to be written or it would arrive as OK.
    if (header.GetCode() != ZubPbResponseCode::OK) {
        const int32_t code = static_cast<int32_t>(header.GetCode());
        if (protocols::pb::Header_Code_IsValid(code)) {
            wire.set_code(static_cast<protocols::pb::Header_Code>(code));
        } else {
            // What a parser of ours keeps for such a number: the same field,
            // left among the unknown fields.
            google::protobuf::io::StringOutputStream stream(wire.mutable_unknown_fields());
            {
                // Its destructor returns the unused buffer to the stream, so the unknown fields
                // end right after the varint.
                google::protobuf::io::CodedOutputStream out(&stream);
                out.WriteTag(CODE_TAG);
                // Protobuf's encoding for enums: 302 becomes AE 02, while a negative number takes
                // ten bytes.
                out.WriteVarint32SignExtended(code);
            }
        }
    }
    if (header.HasDescription()) {
        wire.set_description(header.GetDescription());
    }
    if (header.HasRetryAfter()) {
        wire.set_retry_after(header.GetRetryAfter());
    }
    return wire;
}

Header ZubPbWire::ToWireHeader(const ZubPbHeader& header, const std::string& content) {
    return BaseWireHeader(header, content);
}

bool ZubPbWire::EncodeFrame(const Header& header, const std::string& content, std::string& out) {
    const size_t start = out.size();
    out.reserve(start + LENGTH_PREFIX_SIZE + header.ByteSizeLong() + content.size());
    // No clean-up is needed on failure, as EncodeFrameHead leaves out at its old length.
    if (!EncodeFrameHead(header, content.size(), out)) {
        return false;
    }
    out.append(content);
    return true;
}

bool ZubPbWire::EncodeFrameHead(const Header& header, size_t contentSize, std::string& out) {
    if (!header.IsInitialized()) {
        return false;
    }
    // A content of 2^32 + 5 bytes was announced as 5 by the cast in BaseWireHeader and is refused
    // here.
    if (contentSize > std::numeric_limits<uint32_t>::max() || contentSize != ContentSize(header)) {
        return false;
    }
    // This call also caches the sizes that SerializeWithCachedSizesToArray relies on, so the
    // header must not change between the two.
    const size_t headerSize = header.ByteSizeLong();
    if (headerSize > MAX_HEADER_SIZE) {
        return false;
    }
    // Written in place with the size just computed.
    const size_t start = out.size();
    out.resize(start + LENGTH_PREFIX_SIZE + headerSize);
    auto* at = reinterpret_cast<uint8_t*>(&out[start]);
    // High byte first: a header of 300 bytes gives 01 2C.
    at[0] = static_cast<uint8_t>((headerSize >> 8) & 0xFF);
    at[1] = static_cast<uint8_t>(headerSize & 0xFF);
    if (header.SerializeWithCachedSizesToArray(at + LENGTH_PREFIX_SIZE) !=
        at + LENGTH_PREFIX_SIZE + headerSize) {
        out.resize(start);
        return false;
    }
    return true;
}

uint16_t ZubPbWire::ReadHeaderLength(const char* prefix) {
    // Unsigned bytes keep values from 0x80 up from being sign-extended in the shift; 01 2C reads
    // back as 300.
    const auto* bytes = reinterpret_cast<const unsigned char*>(prefix);
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

bool ZubPbWire::DecodeHeader(const char* data, size_t length, Header& out) {
    // The limit also keeps the cast to int below lossless.
    if (length > MAX_HEADER_SIZE) {
        return false;
    }
    // The partial parse and our own check: the library's own one writes to
    // standard error.
    return out.ParsePartialFromArray(data, static_cast<int>(length)) && out.IsInitialized();
}

uint32_t ZubPbWire::ContentSize(const Header& header) {
    return header.has_size() ? header.size() : 0;
}

bool ZubPbWire::IsResponse(const Header& header) {
    return header.has_rseq();
}

void ZubPbWire::FromWireHeader(const Header& wire, ZubPbHeader& out) {
    out.SetSort(wire.sort());
    out.SetType(wire.type());
    out.SetMessageID(wire.has_oseq() ? wire.oseq() : 0);
}

void ZubPbWire::FromWireHeader(const Header& wire, ZubPbResponseHeader& out) {
    out.SetSort(wire.sort());
    out.SetType(wire.type());
    // Read without a presence check, so test IsResponse first.
    out.SetReferenceMessageID(wire.rseq());
    out.SetCode(ResponseCode(wire));
    out.SetDescription(wire.description());
    if (wire.has_retry_after()) {
        out.SetRetryAfter(wire.retry_after());
    } else {
        // Removes a value left in a reused out; its own message id is not touched.
        out.ClearRetryAfter();
    }
}

ZubPbResponseCode ZubPbWire::ResponseCode(const Header& header) {
    if (header.has_code()) {
        return static_cast<ZubPbResponseCode>(static_cast<int32_t>(header.code()));
    }
    // The parser puts a code its enum does not name here, where ToWireHeader also writes one.
    const std::string& unknown = header.unknown_fields();
    google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(unknown.data()),
                                              static_cast<int>(unknown.size()));
    int32_t code = static_cast<int32_t>(ZubPbResponseCode::OK);
    // ReadTag gives 0 at the end of the data or on a bad tag; either way the code found so far
    // stands.
    while (const uint32_t tag = in.ReadTag()) {
        if (tag == CODE_TAG) {
            uint32_t value = 0;
            // Bits above 32 are dropped, so a negative code sent in ten bytes comes back
            // unchanged.
            if (!in.ReadVarint32(&value)) {
                break;
            }
            code = static_cast<int32_t>(value);
        } else if (!WireFormatLite::SkipField(&in, tag)) {
            break;
        }
    }
    return static_cast<ZubPbResponseCode>(code);
}

}  // namespace zub
