#pragma once

#include <cstdint>
#include <string>

#include "MorviaRudp/identifiers/RudpGUID.h"
#include "ZubUtils/string/IPrintable.h"

namespace morvia {
namespace common {

class IEntityIDConverter;

// An identifier of the desktop client's world, packed into 64 bits: the
// entity's type in the top 8 bits, its own number (the real id) in the low
// 56. The same number serves as a peer identifier. Plain value; equality and
// ordering are on the whole packed value, so ids order by type, then by id.
class EntityID : public zub::IPrintable {
public:
    typedef uint8_t Type;
    // No entity: an id of this type is invalid.
    static constexpr Type TYPE_NONE = 0;
    static constexpr Type TYPE_USER = 2;
    // Known types are below this one.
    static constexpr Type TYPE_COUNT = 3;

    static constexpr unsigned TYPE_SHIFT = 56;
    static constexpr uint64_t ID_MASK = 0x00FFFFFFFFFFFFFFull;

    constexpr EntityID() : m_value(0) {}
    // The packed value, unchanged.
    constexpr explicit EntityID(uint64_t value) : m_value(value) {}
    // Only the low 56 bits of id are kept.
    constexpr EntityID(Type type, uint64_t id)
        : m_value((static_cast<uint64_t>(type) << TYPE_SHIFT) | (id & ID_MASK)) {}
    // The peer identifier's 64-bit value; its system index is dropped.
    explicit EntityID(const MorviaRudp::RudpGUID& guid);
    // Throws zub::InvalidArgumentError when the converted value has type 0,
    // id 0 or a type of TYPE_COUNT or more.
    explicit EntityID(const IEntityIDConverter& converter);

    // Type and id both non-zero.
    bool IsValid() const { return GetType() != TYPE_NONE && GetRealID() != 0; }
    Type GetType() const { return static_cast<Type>(m_value >> TYPE_SHIFT); }
    uint64_t GetRealID() const { return m_value & ID_MASK; }
    uint64_t GetValue() const { return m_value; }

    // The packed value with system index 0xFFFF.
    MorviaRudp::RudpGUID ToRudpGuid() const;

    // The decimal text of the real id (no type).
    std::string ToString() const override;

    bool operator==(const EntityID& other) const { return m_value == other.m_value; }
    bool operator!=(const EntityID& other) const { return m_value != other.m_value; }
    bool operator<(const EntityID& other) const { return m_value < other.m_value; }

private:
    uint64_t m_value;
};

}  // namespace common
}  // namespace morvia
