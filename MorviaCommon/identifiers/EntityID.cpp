/*
 * Holds the EntityID conversions to and from peer identifiers and from converter objects; only the
 * converter path validates the value.
 */
#include "MorviaCommon/identifiers/EntityID.h"

#include "MorviaCommon/identifiers/IEntityIDConverter.h"
#include "ZubUtils/error/Error.h"

namespace morvia {
namespace common {

namespace {

// Runs before m_value is set, so a bad value throws before an id exists. The packed value 5 has
// type 0 and fails the first test; type 3 with id 5 passes it and fails the second.
uint64_t CheckedConverterValue(const IEntityIDConverter& converter) {
    const EntityID id(converter.GetValue());
    if (id.GetType() == EntityID::TYPE_NONE || id.GetRealID() == 0) {
        throw zub::InvalidArgumentError("Converted input ID is invalid");
    }
    if (id.GetType() >= EntityID::TYPE_COUNT) {
        throw zub::InvalidArgumentError("Converted input ID has unknown type: type=%u",
                                        static_cast<unsigned>(id.GetType()));
    }
    return id.GetValue();
}

}  // namespace

EntityID::EntityID(const MorviaRudp::RudpGUID& guid) : m_value(guid.value) {}

EntityID::EntityID(const IEntityIDConverter& converter) : m_value(CheckedConverterValue(converter)) {}

MorviaRudp::RudpGUID EntityID::ToRudpGuid() const {
    MorviaRudp::RudpGUID guid;
    guid.value = m_value;
    // A packed id carries no system index, so the guid is marked as having none.
    guid.systemIndex = MorviaRudp::RudpGUID::NO_SYSTEM_INDEX;
    return guid;
}

std::string EntityID::ToString() const {
    return std::to_string(GetRealID());
}

}  // namespace common
}  // namespace morvia
