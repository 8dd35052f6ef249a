// One ZubPb frame on any bytes: the header length and header decode, and
// for a frame that decodes, encode-then-decode at two levels: the wire
// header written back gives the same header and content, and the header
// the readers make of it (request, ad-hoc or response), written with the
// writer's own rules and read again, has the same fields.
#include <cstdint>
#include <string>

#include "MorviaProtocols/proto/zub_pb.pb.h"
#include "ZubUtils/zubpb/ZubPbHeader.h"
#include "ZubUtils/zubpb/ZubPbRequestHeader.h"
#include "ZubUtils/zubpb/ZubPbResponseHeader.h"
#include "ZubUtils/zubpb/ZubPbWire.h"
#include "tests/fuzz/FuzzCheck.h"

using zub::ZubPbWire;
using Header = zub::protocols::pb::Header;

namespace {

// Writes one frame and reads it back; the header and content read.
bool Reframe(const Header& header, const std::string& content, Header& back, std::string& contentBack) {
    std::string frame;
    if (!ZubPbWire::EncodeFrame(header, content, frame))
        return false;
    FUZZ_CHECK(frame.size() >= ZubPbWire::LENGTH_PREFIX_SIZE);
    const size_t length = ZubPbWire::ReadHeaderLength(frame.data());
    FUZZ_CHECK(ZubPbWire::LENGTH_PREFIX_SIZE + length <= frame.size());
    FUZZ_CHECK(ZubPbWire::DecodeHeader(frame.data() + ZubPbWire::LENGTH_PREFIX_SIZE, length, back));
    contentBack = frame.substr(ZubPbWire::LENGTH_PREFIX_SIZE + length);
    FUZZ_CHECK(ZubPbWire::ContentSize(back) == contentBack.size());
    return true;
}

void CheckResponse(const Header& wire, const std::string& content) {
    zub::ZubPbResponseHeader read;
    ZubPbWire::FromWireHeader(wire, read);
    Header written;
    std::string contentBack;
    FUZZ_CHECK(Reframe(ZubPbWire::ToWireHeader(read, content), content, written, contentBack));
    FUZZ_CHECK(contentBack == content && ZubPbWire::IsResponse(written));
    zub::ZubPbResponseHeader again;
    ZubPbWire::FromWireHeader(written, again);
    FUZZ_CHECK(again.GetSort() == read.GetSort() && again.GetType() == read.GetType());
    FUZZ_CHECK(again.GetReferenceMessageID() == read.GetReferenceMessageID());
    FUZZ_CHECK(again.GetCode() == read.GetCode());
    FUZZ_CHECK(again.GetDescription() == read.GetDescription());
    FUZZ_CHECK(again.HasRetryAfter() == read.HasRetryAfter());
    if (read.HasRetryAfter())
        FUZZ_CHECK(again.GetRetryAfter() == read.GetRetryAfter());
}

// A message with an id is written as a request, one without as an ad-hoc
// message.
void CheckMessage(const Header& wire, const std::string& content) {
    zub::ZubPbHeader read;
    ZubPbWire::FromWireHeader(wire, read);
    Header written;
    std::string contentBack;
    zub::ZubPbRequestHeader request;
    request.SetSort(read.GetSort());
    request.SetType(read.GetType());
    request.SetMessageID(read.GetMessageID());
    const Header rewritten = read.GetMessageID() != 0 ? ZubPbWire::ToWireHeader(request, content)
                                                      : ZubPbWire::ToWireHeader(read, content);
    FUZZ_CHECK(Reframe(rewritten, content, written, contentBack));
    FUZZ_CHECK(contentBack == content && !ZubPbWire::IsResponse(written));
    zub::ZubPbHeader again;
    ZubPbWire::FromWireHeader(written, again);
    FUZZ_CHECK(again.GetSort() == read.GetSort() && again.GetType() == read.GetType() &&
               again.GetMessageID() == read.GetMessageID());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < ZubPbWire::LENGTH_PREFIX_SIZE)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    const size_t length = ZubPbWire::ReadHeaderLength(bytes);
    if (ZubPbWire::LENGTH_PREFIX_SIZE + length > size)
        return 0;
    // The header in a block of its own size, so a read past it is caught.
    const std::string headerBytes(bytes + ZubPbWire::LENGTH_PREFIX_SIZE, length);
    Header header;
    if (!ZubPbWire::DecodeHeader(headerBytes.data(), headerBytes.size(), header))
        return 0;
    // Sort and type are required, so an empty header is refused.
    FUZZ_CHECK(length > 0);
    const uint32_t announced = ZubPbWire::ContentSize(header);
    const size_t available = size - ZubPbWire::LENGTH_PREFIX_SIZE - length;
    if (announced > ZubPbWire::MAX_CONTENT_SIZE || announced > available)
        return 0;
    const std::string content(bytes + ZubPbWire::LENGTH_PREFIX_SIZE + length, announced);

    Header back;
    std::string contentBack;
    // The frame written back as read: same header, same content.
    if (Reframe(header, content, back, contentBack)) {
        FUZZ_CHECK(back.SerializeAsString() == header.SerializeAsString());
        FUZZ_CHECK(contentBack == content);
    }
    if (ZubPbWire::IsResponse(header))
        CheckResponse(header, content);
    else
        CheckMessage(header, content);
    return 0;
}
