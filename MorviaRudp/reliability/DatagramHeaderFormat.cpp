/*
 * Writes and reads the header that tells data, ACK and NAK datagrams apart by their leading bits;
 * both methods must handle the fields in the same order.
 */
#include "MorviaRudp/reliability/WireFormat.h"

#include "MorviaRudp/bitstream/BitStream.h"

namespace MorviaRudp {

void DatagramHeaderFormat::Serialize(BitStream* stream) const {
    stream->Write(true);  // isValid
    if (isACK) {
        stream->Write(true);
        stream->Write(hasBAndAS);
        stream->AlignWritePosition();
        if (hasBAndAS) {
            stream->Write(AS);
        }
        return;
    }
    if (isNAK) {
        stream->Write(false);
        stream->Write(true);
        return;
    }
    stream->Write(false);
    stream->Write(false);
    stream->Write(isPacketPair);
    stream->Write(isContinuousSend);
    stream->Write(needsBAndAs);
    // Six flag bits are padded to a full byte, so the 24-bit number ends the header at 32 bits.
    stream->AlignWritePosition();
    stream->Write(datagramNumber);
}

void DatagramHeaderFormat::Deserialize(BitStream* stream) {
    stream->Read(isValid);
    stream->Read(isACK);
    // The ACK bit decides the layout of what follows, so the number keeps its old value for an ACK
    // or NAK.
    if (isACK) {
        isNAK = false;
        isPacketPair = false;
        stream->Read(hasBAndAS);
        stream->AlignReadPosition();
        if (hasBAndAS) {
            stream->Read(AS);
        }
        return;
    }
    stream->Read(isNAK);
    if (isNAK) {
        isPacketPair = false;
        return;
    }
    stream->Read(isPacketPair);
    stream->Read(isContinuousSend);
    stream->Read(needsBAndAs);
    stream->AlignReadPosition();
    stream->Read(datagramNumber);
}

}  // namespace MorviaRudp
