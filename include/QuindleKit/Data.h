// Immutable byte buffer; subclasses may load or map their bytes lazily.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QuindleKit/Export.h"
#include "QuindleKit/Object.h"

namespace qk {

class QK_EXPORT Data : public Object {
public:
    Data() = default;
    explicit Data(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    Data(const void* bytes, size_t length)
        : bytes_(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length) {}
    static Data fromString(std::string_view text) { return Data(text.data(), text.size()); }
    Data(Data&&) noexcept = default;
    Data& operator=(Data&&) noexcept = default;

    // Subclasses that stand for a file override these two; everything else goes through them.
    virtual const uint8_t* bytes() const { return bytes_.data(); }
    virtual uint64_t length() const { return bytes_.size(); }

    // Copies length bytes from the offset into the buffer: 0, or an errno value when they cannot
    // all be read (EIO for bytes that are no longer there, such as a file that shrank). Bodies
    // are streamed through this, so a file-backed subclass reads the file here instead of
    // exposing a mapping that a shrinking file would turn into SIGBUS.
    virtual int readBytes(uint64_t offset, void* buffer, size_t length) const;
    // False when the bytes cannot be had at all (a file-backed object whose file is gone).
    virtual bool isReadable() const { return true; }

    bool empty() const { return length() == 0; }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(bytes()), static_cast<size_t>(length())};
    }
    std::string toString() const { return std::string(view()); }

    bool operator==(const Data& other) const { return view() == other.view(); }

    std::string className() const override { return "Data"; }
    // "<0a1b2c3d 4e5f>": hexadecimal bytes in groups of four.
    std::string description() const override;

protected:
    // Copies only from within the hierarchy: a copy of a subclass taken as plain data
    // (`body ? *body : qk::Data()`) would keep only this base part, which for data that holds
    // its bytes elsewhere is empty. Data is shared as DataRef instead; a new Data is moved.
    Data(const Data&) = default;
    Data& operator=(const Data&) = default;
    std::vector<uint8_t> bytes_;
};

using DataRef = std::shared_ptr<const Data>;

}  // namespace qk
