#pragma once

namespace zub {

// An object that tracks whether it changed since the last Commit().
class IChangable {
public:
    virtual ~IChangable() = default;
    virtual bool IsChanged() const = 0;
    // Marks the current state as seen: IsChanged() is false afterwards.
    virtual void Commit() = 0;
};

}  // namespace zub
