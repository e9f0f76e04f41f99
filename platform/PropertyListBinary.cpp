// The binary form of property lists, read with every offset and count checked.
#include "platform/PropertyList.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "QuindleKit/Date.h"
#include "platform/Format.h"
#include "platform/PropertyListDetail.h"
#include "platform/UTF8.h"

namespace qk {

namespace {

using namespace plist;

// ---- binary form: reading -----------------------------------------------------------------

class BinaryReader {
public:
    // Keeps a pointer and a length, not a copy, so the bytes must outlive the reader. A reader
    // serves one parse: values_ and error_ are not reset.
    explicit BinaryReader(std::string_view bytes) : b_(reinterpret_cast<const uint8_t*>(bytes.data())), n_(bytes.size()) {}

    std::optional<Value> parse(std::string* error) {
        auto v = run();
        if (!v) setError(error, "binary property list: " + error_);
        return v;
    }

private:
    // Shared references can make a small file stand for a huge tree; past this many values
    // the file is refused.
    static constexpr uint64_t kMaxValues = 1u << 22;

    std::optional<Value> run() {
        // Eight bytes of header and 32 of trailer are the least a file can have; this also keeps
        // the trailer pointer below inside the buffer.
        if (n_ < 8 + 32 || std::memcmp(b_, "bplist00", 8) != 0) return failed("not a binary property list");
        const uint8_t* t = b_ + n_ - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        numObjects_ = be(t + 8, 8);
        uint64_t top = be(t + 16, 8);
        offsetTable_ = be(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return failed("bad trailer sizes");
        uint64_t tableEnd = n_ - 32;
        // The order matters: offsetTable_ is checked against tableEnd before the subtraction,
        // which could otherwise wrap. Dividing avoids the overflow that numObjects_ * offsetSize_
        // could have. With 20 bytes between table start and trailer and 2-byte offsets, at most 10
        // objects pass. The same bound keeps onPath_ in proportion to the file's size.
        if (numObjects_ == 0 || top >= numObjects_ || offsetTable_ < 8 || offsetTable_ > tableEnd ||
            numObjects_ > (tableEnd - offsetTable_) / offsetSize_)
            return failed("bad trailer");
        onPath_.assign(numObjects_, false);
        return object(top, 0);
    }

    std::nullopt_t failed(std::string why) {
        // The first reason is kept. nullopt_t converts to whichever optional the calling method
        // returns.
        if (error_.empty()) error_ = std::move(why);
        return std::nullopt;
    }

    static uint64_t be(const uint8_t* p, size_t len) {
        uint64_t v = 0;
        // Big-endian, whatever the host's byte order: 0x01 0x02 gives 258.
        for (size_t i = 0; i < len; ++i) v = v << 8 | p[i];
        return v;
    }

    // Reads len bytes at off, within the object area (before the offset table).
    bool have(uint64_t off, uint64_t len) const { return off <= offsetTable_ && len <= offsetTable_ - off; }

    std::optional<uint64_t> offsetOf(uint64_t ref) {
        if (ref >= numObjects_) return std::nullopt;
        uint64_t off = be(b_ + offsetTable_ + ref * offsetSize_, offsetSize_);
        // An accepted offset lies past the header and before the table, so object() can read the
        // marker byte without a further check.
        if (off < 8 || off >= offsetTable_) return std::nullopt;
        return off;
    }

    // The count of a container, string or data: the low nibble, or an integer object after it.
    bool count(uint64_t& off, uint8_t marker, uint64_t& out) {
        // Marker 0x53 is a string of 3. Marker 0x5F puts the count in an integer object: 0x10 0x14
        // after it means 20. off is moved past that integer, so the caller finds the contents
        // there in both cases.
        uint8_t low = marker & 0x0F;
        if (low != 0x0F) {
            out = low;
            return true;
        }
        if (!have(off, 1)) return false;
        uint8_t m = b_[off++];
        if ((m & 0xF0) != 0x10) return false;
        uint64_t len = uint64_t(1) << (m & 0x0F);
        if (len > 8 || !have(off, len)) return false;
        out = be(b_ + off, len);
        off += len;
        return true;
    }

    std::optional<Value> object(uint64_t ref, size_t depth) {
        // The top object has depth 0, so with a limit of 512 the deepest one accepted has depth
        // 511.
        if (depth >= kPropertyListMaxDepth) return failed("nested too deeply");
        // Counts visits, not distinct objects: a shared object is read again at each reference,
        // and dictionary keys count too.
        if (++values_ > kMaxValues) return failed("too many values");
        auto start = offsetOf(ref);
        if (!start) return failed("bad object reference");
        // offsetOf() has already refused a ref outside the table, so the index is in range. Only
        // containers still being read are marked, so one container may appear twice side by side
        // but not inside itself.
        if (onPath_[ref]) return failed("a container holds itself");
        uint64_t off = *start;
        uint8_t marker = b_[off++];
        uint8_t kind = marker >> 4;
        switch (kind) {
            case 0x0:
                if (marker == 0x08) return Value(false);
                if (marker == 0x09) return Value(true);
                return failed("unsupported simple object");
            case 0x1: {
                // The low nibble is the exponent of the width: 0x10 is one byte, 0x12 four and
                // 0x14 sixteen.
                uint64_t len = uint64_t(1) << (marker & 0x0F);
                if (len > 16 || !have(off, len)) return failed("bad integer");
                if (len == 16) {
                    // A signed 128-bit integer; writers use it for 2^63 .. 2^64-1 too. Values hold
                    // signed 64-bit integers at most, so only a high half that just extends the
                    // low half's sign is read; anything else is refused (as the XML reader
                    // refuses such a number) rather than wrapped.
                    uint64_t high = be(b_ + off, 8), low = be(b_ + off + 8, 8);
                    // 2^63 has a zero high half but the top bit of low set, so it is refused. -1
                    // has all bits set in both halves and passes.
                    if (high != ((low >> 63) ? ~uint64_t(0) : 0))
                        return failed("integer out of the signed 64-bit range");
                    return integerValue(static_cast<int64_t>(low));
                }
                // One byte 0xFF reads as 255, while eight of them read as -1 after the cast.
                uint64_t v = be(b_ + off, len);
                // Integers of 1, 2 and 4 bytes are unsigned; 8 bytes are signed.
                return integerValue(static_cast<int64_t>(v));
            }
            case 0x2: {
                uint64_t len = uint64_t(1) << (marker & 0x0F);
                if (len == 4 && have(off, 4)) {
                    // The bits are assembled as an integer first and then copied into the float,
                    // so the result does not depend on the host's byte order or on alignment.
                    uint32_t bits = static_cast<uint32_t>(be(b_ + off, 4));
                    float f;
                    std::memcpy(&f, &bits, 4);
                    return Value(static_cast<double>(f));
                }
                if (len == 8 && have(off, 8)) {
                    uint64_t bits = be(b_ + off, 8);
                    double d;
                    std::memcpy(&d, &bits, 8);
                    return Value(d);
                }
                return failed("bad real");
            }
            case 0x3: {
                if (marker != 0x33 || !have(off, 8)) return failed("bad date");
                uint64_t bits = be(b_ + off, 8);
                double d;
                std::memcpy(&d, &bits, 8);
                return Value(Date(d));
            }
            case 0x4: {
                uint64_t len;
                if (!count(off, marker, len) || !have(off, len)) return failed("bad data");
                return Value(Data(b_ + off, static_cast<size_t>(len)));
            }
            case 0x5: {
                uint64_t len;
                if (!count(off, marker, len) || !have(off, len)) return failed("bad string");
                // ASCII by the format; other bytes are taken as Latin-1.
                std::string s;
                for (uint64_t i = 0; i < len; ++i) appendUTF8(s, b_[off + i]);
                return Value(std::move(s));
            }
            case 0x6: {
                uint64_t len;
                // len counts 16-bit units, not bytes. The test against half the object area comes
                // first so that len * 2 cannot wrap.
                if (!count(off, marker, len) || len > offsetTable_ / 2 || !have(off, len * 2))
                    return failed("bad string");
                std::vector<uint16_t> units(static_cast<size_t>(len));
                for (uint64_t i = 0; i < len; ++i) units[i] = static_cast<uint16_t>(be(b_ + off + 2 * i, 2));
                return Value(utf16ToUTF8(units));
            }
            case 0x8: {
                // The low nibble is one less than the width: 0x80 has one byte, 0x81 two. The
                // number comes back as a dictionary with the single key CF$UID.
                uint64_t len = (marker & 0x0F) + 1u;
                if (!have(off, len)) return failed("bad uid");
                return Value(Dictionary{{"CF$UID", integerValue(static_cast<int64_t>(be(b_ + off, len)))}});
            }
            case 0xA:
            case 0xD: {
                uint64_t len;
                if (!count(off, marker, len)) return failed("bad container");
                // A dictionary holds a key and a value reference for each entry, hence twice as
                // many. The range check below tests len before it uses the product, so a huge
                // count is refused and not multiplied.
                uint64_t refs = kind == 0xD ? len * 2 : len;
                if (len > offsetTable_ || !have(off, refs * refSize_)) return failed("bad container");
                // Set before the children are read, so a reference back to this container at any
                // depth below is caught.
                onPath_[ref] = true;
                std::optional<Value> result;
                if (kind == 0xA) {
                    Array a;
                    a.reserve(static_cast<size_t>(len));
                    for (uint64_t i = 0; i < len; ++i) {
                        auto v = object(be(b_ + off + i * refSize_, refSize_), depth + 1);
                        // A failure leaves the mark in onPath_ set. It also ends the whole parse,
                        // so the mark is not consulted again.
                        if (!v) return std::nullopt;
                        a.push_back(std::move(*v));
                    }
                    result = Value(std::move(a));
                } else {
                    Dictionary d;
                    for (uint64_t i = 0; i < len; ++i) {
                        auto k = object(be(b_ + off + i * refSize_, refSize_), depth + 1);
                        if (!k) return std::nullopt;
                        if (!k->isString()) return failed("a dictionary key is not a string");
                        // All key references come first, then all values in the same order. With 3
                        // entries and 1-byte references, the key at off + 0 belongs to the value
                        // at off + 3.
                        auto v = object(be(b_ + off + (len + i) * refSize_, refSize_), depth + 1);
                        if (!v) return std::nullopt;
                        d.set(k->asString(), std::move(*v));
                    }
                    result = Value(std::move(d));
                }
                // Cleared once the container is complete, so that a later sibling may refer to it
                // again.
                onPath_[ref] = false;
                return result;
            }
            default:
                return failed(format("unsupported object type 0x%x", static_cast<unsigned>(marker)));
        }
    }

    const uint8_t* b_;
    uint64_t n_;
    uint64_t offsetSize_ = 0, refSize_ = 0, numObjects_ = 0, offsetTable_ = 0;
    // Objects visited so far, checked against kMaxValues.
    uint64_t values_ = 0;
    // One flag per object number, set while that container is being read.
    std::vector<bool> onPath_;
    std::string error_;
};


}  // namespace

std::optional<Value> propertyListFromBinaryData(std::string_view bytes, std::string* error) {
    // A fresh reader for each call, so no count or error text carries over from an earlier one.
    return BinaryReader(bytes).parse(error);
}

}  // namespace qk
