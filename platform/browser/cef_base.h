// Reference counting of the browser layer: the counted base every framework
// object derives from (virtually), the atomic counter, the macro that
// implements the four counting operations, and the reference pointer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

typedef int32_t int32;
typedef uint32_t uint32;
typedef int64_t int64;
typedef uint64_t uint64;
typedef uint16_t char16;

// The counted base. An object deletes itself when its last reference is
// released; the count may be changed on any thread.
class CefBaseRefCounted {
public:
    virtual void AddRef() const = 0;
    // Returns true when this call released the last reference.
    virtual bool Release() const = 0;
    virtual bool HasOneRef() const = 0;
    virtual bool HasAtLeastOneRef() const = 0;

protected:
    virtual ~CefBaseRefCounted() {}
};

// Atomic reference count; starts at 0, the creator's first reference makes it 1.
class CefRefCount {
public:
    CefRefCount() : count_(0) {}
    CefRefCount(const CefRefCount&) = delete;
    CefRefCount& operator=(const CefRefCount&) = delete;

    void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
    bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
    bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) > 0; }

private:
    mutable std::atomic<int32_t> count_;
};

// Implements the counted base's operations inside a class body.
#define IMPLEMENT_REFCOUNTING(ClassName)                \
public:                                                 \
    void AddRef() const override {                      \
        ref_count_.AddRef();                            \
    }                                                   \
    bool Release() const override {                     \
        if (ref_count_.Release()) {                     \
            delete static_cast<const ClassName*>(this); \
            return true;                                \
        }                                               \
        return false;                                   \
    }                                                   \
    bool HasOneRef() const override {                   \
        return ref_count_.HasOneRef();                  \
    }                                                   \
    bool HasAtLeastOneRef() const override {            \
        return ref_count_.HasAtLeastOneRef();           \
    }                                                   \
                                                        \
private:                                                \
    CefRefCount ref_count_

#define DISALLOW_COPY_AND_ASSIGN(TypeName) \
    TypeName(const TypeName&) = delete;    \
    TypeName& operator=(const TypeName&) = delete

// Reference pointer: holds one reference to a counted object, or nothing.
template <class T>
class CefRefPtr {
public:
    typedef T element_type;

    CefRefPtr() : ptr_(nullptr) {}
    CefRefPtr(std::nullptr_t) : ptr_(nullptr) {}
    CefRefPtr(T* p) : ptr_(p) {
        if (ptr_)
            ptr_->AddRef();
    }
    CefRefPtr(const CefRefPtr& r) : CefRefPtr(r.ptr_) {}
    CefRefPtr(CefRefPtr&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
    template <typename U>
    CefRefPtr(const CefRefPtr<U>& r) : CefRefPtr(r.get()) {}
    template <typename U>
    CefRefPtr(CefRefPtr<U>&& r) noexcept : ptr_(r.release_ownership()) {}
    ~CefRefPtr() {
        if (ptr_)
            ptr_->Release();
    }

    CefRefPtr& operator=(T* p) {
        if (p)
            p->AddRef();
        T* old = ptr_;
        ptr_ = p;
        if (old)
            old->Release();
        return *this;
    }
    CefRefPtr& operator=(const CefRefPtr& r) { return *this = r.ptr_; }
    CefRefPtr& operator=(CefRefPtr&& r) noexcept {
        CefRefPtr(std::move(r)).swap(*this);
        return *this;
    }
    template <typename U>
    CefRefPtr& operator=(const CefRefPtr<U>& r) {
        return *this = r.get();
    }
    CefRefPtr& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }

    T* get() const { return ptr_; }
    operator T*() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    T* operator->() const { return ptr_; }

    void swap(CefRefPtr& r) noexcept { std::swap(ptr_, r.ptr_); }

    // Gives up the reference without releasing it (used by the converting move).
    T* release_ownership() {
        T* p = ptr_;
        ptr_ = nullptr;
        return p;
    }

private:
    T* ptr_;
};

template <class T>
using CefRawPtr = T*;
