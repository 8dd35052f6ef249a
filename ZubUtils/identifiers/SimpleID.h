#pragma once

#include <string>

#include "ZubUtils/string/IPrintable.h"

namespace zub {

// A typed number: Tag keeps numbers of different meanings apart, Invalid is
// the value that names nothing (also the default). T is an integral type.
template <class Tag, class T, T Invalid>
class SimpleID : public IPrintable {
public:
    SimpleID() : m_value(Invalid) {}
    explicit SimpleID(T value) : m_value(value) {}

    // The decimal text of the value.
    std::string ToString() const override { return std::to_string(m_value); }
    virtual bool IsValid() const { return m_value != Invalid; }

    T GetValue() const { return m_value; }

    bool operator==(const SimpleID& other) const { return m_value == other.m_value; }
    bool operator!=(const SimpleID& other) const { return m_value != other.m_value; }

private:
    T m_value;
};

}  // namespace zub
