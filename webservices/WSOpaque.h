// The base of the opaque handles that the web-services C interface hands out: a counted object
// of a registered runtime class that stands for one working object. Hosts retain and release
// handles; C++ code holds them through QD_KXRef, which does that for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

class QD_CPlusKXObject;

// A runtime class: its name and its debug description. Its finalizer is the handle class's
// destructor (which lets go of the working object and clears the object's back pointer).
struct QD_KXRuntimeClass {
    std::string_view className;
    std::string (*copyDebugDescription)(const QD_CPlusKXObject& handle) = nullptr;
};

using QD_KXRuntimeTypeID = uint32_t;  // 0: not registered

class QD_CPlusKXObject {
public:
    QD_CPlusKXObject(const QD_CPlusKXObject&) = delete;
    QD_CPlusKXObject& operator=(const QD_CPlusKXObject&) = delete;

    // The identifier in the slot, registering the class first when the slot holds 0. Safe to
    // call from several threads at once: a class is registered once.
    static QD_KXRuntimeTypeID ensureTypeID(const QD_KXRuntimeClass& runtimeClass,
                                           std::atomic<QD_KXRuntimeTypeID>& slot);
    // The registered class of an identifier, or null.
    static const QD_KXRuntimeClass* runtimeClass(QD_KXRuntimeTypeID typeID);

    // A new handle of a registered type, with one reference, which the caller owns.
    template <class T, class... Args>
    static T* create(QD_KXRuntimeTypeID typeID, Args&&... args) {
        T* handle = new T(std::forward<Args>(args)...);
        handle->typeID_ = typeID;
        return handle;
    }

    QD_KXRuntimeTypeID typeID() const { return typeID_; }
    std::string_view className() const;
    void retain() const { count_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; the last one destroys the handle.
    void release() const;
    long retainCount() const { return count_.load(std::memory_order_relaxed); }
    // The class's debug description, or "<ClassName 0x...>" when it has none.
    std::string copyDebugDescription() const;

protected:
    QD_CPlusKXObject() = default;
    virtual ~QD_CPlusKXObject() = default;

private:
    mutable std::atomic<long> count_{1};
    QD_KXRuntimeTypeID typeID_ = 0;
};

// Owns one reference to a handle.
template <class T>
class QD_KXRef {
public:
    QD_KXRef() = default;
    static QD_KXRef adopt(T* handle) { return QD_KXRef(handle); }  // takes over a reference
    static QD_KXRef retained(T* handle) {
        if (handle) handle->retain();
        return QD_KXRef(handle);
    }
    QD_KXRef(const QD_KXRef& other) : handle_(other.handle_) {
        if (handle_) handle_->retain();
    }
    QD_KXRef(QD_KXRef&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    QD_KXRef& operator=(QD_KXRef other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~QD_KXRef() {
        if (handle_) handle_->release();
    }

    T* get() const { return handle_; }
    T* operator->() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    T* release() { return std::exchange(handle_, nullptr); }  // hands the reference to the caller

private:
    explicit QD_KXRef(T* handle) : handle_(handle) {}
    T* handle_ = nullptr;
};
