#pragma once
// One walk over a unit's state fields serves both directions: saving appends
// each field to a byte buffer, loading reads the same fields back in the same
// order. Each unit lists its fields once, in a function that takes a StateIO,
// so what is saved and what is loaded can never disagree.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform.h"
#if defined(NES_SSE2)
#include <emmintrin.h>
#endif

namespace NES {

// The project's one little-endian codec: `size` bytes at `in` as an unsigned
// number, and `value` as `size` bytes at `out`.
inline uint64_t read_le(const uint8_t* in, size_t size) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (size <= 8) {
        uint64_t value = 0;
        std::memcpy(&value, in, size);
        return value;
    }
#endif
    uint64_t value = 0;
    for (size_t i = size; i-- > 0;) value = value << 8 | in[i];
    return value;
}

inline void write_le(uint8_t* out, uint64_t value, size_t size) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (size <= 8) {
        std::memcpy(out, &value, size);
        return;
    }
#endif
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The layout of the exact-state fields this build writes. Loading also
// reads the layouts of earlier versions (StateIO::version says which).
// 3: the IRQ sources and interrupt poll, the APU's CPU-cycle clock and frame
// sequence start, the DMC without a pending $4011 level; the bank numbers of
// UxROM and CNROM live in their boards only (no longer in the CPU's and the
// PPU's fields).
// 4: the NMI edge as the CPU cycle that samples it (no longer the NMI line
// sampled one instruction late); the PPU's I/O latch, the MMC3's A12 line;
// the FME-7 board's Sunsoft 5B sound chip.
// 5: cartridge RAM beyond the CPU's and the PPU's memories, as a NES 2.0
// header gives it (CHR-RAM pages past 8 KB, the MMC5's PRG-RAM banks in the
// header's size, MMC1 PRG-RAM banks).
// 6 (APU_WRITE_TIMING_VERSION): the DMC's pending load DMA; a length counter
// write in the cycle before the step that clocks it.
constexpr uint16_t APU_WRITE_TIMING_VERSION = 6;
// 7 (MMC1_REGISTERS_VERSION): the MMC1's four registers and its 8 KB of CHR-RAM in
// 1 KB pages.
constexpr uint16_t MMC1_REGISTERS_VERSION = 7;
constexpr uint16_t STATE_VERSION = 7;

class StateIO {
public:
    // What a walk does with byte arrays of BULK_SIZE bytes or more (the
    // memories, the picture, the sample block), which no field check looks
    // at: `apply` saves and loads them like any field; `absent` leaves them
    // out (a small image of the other fields, to put them back); `pass`
    // (loading) steps over them in the input without loading them.
    enum class Bulk { apply, absent, pass };
    static constexpr size_t BULK_SIZE = 1024;

    // Saving: fields are appended to `out`.
    explicit StateIO(std::vector<uint8_t>& out, Bulk bulk = Bulk::apply)
        : loading(false), bulk(bulk), out_(&out) {}
    // Saving into the `capacity` bytes at `out`; with `out` null, only
    // counting them (position()).
    static StateIO into(uint8_t* out, size_t capacity, Bulk bulk = Bulk::apply) {
        return StateIO(out, capacity, bulk, Into{});
    }
    // Loading: fields are read from `size` bytes at `in`. Reading past the
    // end leaves the field as it was and sets overrun().
    StateIO(const uint8_t* in, size_t size, Bulk bulk = Bulk::apply)
        : loading(true), bulk(bulk), in_(in), size_(size) {}

    const bool loading;
    const Bulk bulk;
    // The layout being read (saving always writes STATE_VERSION).
    uint16_t version = STATE_VERSION;
    // Loading: the input's values passed a trial walk's checks already (a
    // unit may use what that walk found out about the same input).
    bool checked = false;
    // The PPU's picture is walked too; compact states leave it out (the
    // console draws the next frame anew).
    bool picture = true;

    // Keeps the CRC-32 of the bytes written or read (checksum()): runs of
    // small fields when a bulk field or the end comes, bulk fields as they
    // are copied (saving) or taken, a piece at a time while the piece is
    // still in the processor's cache (loading), so they are read once.
    void keep_checksum() { checksumming_ = true; }
    // The CRC-32 of all bytes written (saving) or of the whole input,
    // the bytes the walk did not reach included (loading).
    uint32_t checksum();

    // Integers (little-endian, their own width), bools (one byte), floats
    // (their bits) and arrays of these.
    template <class T>
    NES_INLINE void operator()(T& field) {
        if constexpr (std::is_array_v<T>) {
            using Element = std::remove_all_extents_t<T>;
            if constexpr (std::is_integral_v<Element> && !std::is_same_v<Element, bool> &&
                          (sizeof(Element) == 1 || HOST_LITTLE_ENDIAN)) {
                bytes(field, sizeof field);  // already in the image's byte order
            } else {
                for (auto& element : field) (*this)(element);
            }
        } else if constexpr (std::is_same_v<T, bool>) {
            uint8_t byte = field ? 1 : 0;
            bytes(&byte, 1);
            if (loading && !overrun_) field = byte != 0;
        } else if constexpr (std::is_floating_point_v<T>) {
            static_assert(sizeof(T) == 4 || sizeof(T) == 8, "float or double");
            using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
            Bits bits;
            std::memcpy(&bits, &field, sizeof bits);
            (*this)(bits);
            if (loading && !overrun_) std::memcpy(&field, &bits, sizeof bits);
        } else {
            static_assert(std::is_integral_v<T>, "a state field is an integer, bool, float or array");
            if constexpr (HOST_LITTLE_ENDIAN) {
                bytes(&field, sizeof field);  // already in the image's byte order
            } else {
                using U = std::make_unsigned_t<T>;
                uint8_t buffer[sizeof(T)];
                write_le(buffer, static_cast<U>(field), sizeof buffer);
                bytes(buffer, sizeof buffer);
                if (loading && !overrun_) field = static_cast<T>(static_cast<U>(read_le(buffer, sizeof buffer)));
            }
        }
    }

    // Raw bytes, as they are in memory. Fields of a few bytes take the
    // short way here, which the compiler writes out at each field.
    NES_INLINE void bytes(void* data, size_t size) {
        if (size == 0) return;  // an empty field (a board without its chip) may have no storage at all
        if (size >= BULK_SIZE) {
            bulk_bytes(data, size);
        } else if (!loading) {
            write(data, size);
        } else if (const uint8_t* from = take(size)) {
            std::memcpy(data, from, size);
        }
    }

    // Loading: the next `size` bytes of the input as they are, or nullptr
    // past its end (or for bulk left out of it).
    NES_INLINE const uint8_t* take(size_t size) {
        if (size >= BULK_SIZE && bulk == Bulk::absent) return nullptr;
        if (overrun_ || size > size_ - pos_) {
            overrun_ = true;
            return nullptr;
        }
        if (checksumming_ && size >= BULK_SIZE) checksum_through(pos_ + size);
        const uint8_t* from = in_ + pos_;
        pos_ += size;
        return from;
    }

    // Loading: the next `size` bytes handed to `use(piece, offset, length)`
    // a piece of at most PIECE bytes at a time, each right after it was
    // checksummed. False, handing nothing, when the input does not hold
    // them all (or for bulk left out of it).
    static constexpr size_t PIECE = 8192;
    template <class Use>
    bool take_pieces(size_t size, Use&& use) {
        if (size >= BULK_SIZE && bulk == Bulk::absent) return false;
        if (overrun_ || size > size_ - pos_) {
            overrun_ = true;
            return false;
        }
        for (size_t offset = 0; offset < size; offset += PIECE) {
            const size_t length = size - offset < PIECE ? size - offset : PIECE;
            if (checksumming_) checksum_through(pos_ + length);
            use(in_ + pos_, offset, length);
            pos_ += length;
        }
        return true;
    }

    // Loading: marks the input as one that cannot be loaded (the first reason stays).
    void refuse(const char* why) {
        if (refusal_ == nullptr) refusal_ = why;
    }
    // Why the input cannot be loaded, or nullptr.
    const char* refusal() const { return refusal_; }

    bool overrun() const { return overrun_; }
    // Bytes read so far (loading), or written or counted (saving).
    size_t position() const { return pos_; }

private:
    struct Into {};
    StateIO(uint8_t* out, size_t capacity, Bulk bulk, Into) : loading(false), bulk(bulk), raw_(out), size_(capacity) {}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static constexpr bool HOST_LITTLE_ENDIAN = true;
#else
    static constexpr bool HOST_LITTLE_ENDIAN = false;
#endif

    NES_INLINE void write(const void* data, size_t size) {
        if (out_ == nullptr && (raw_ == nullptr || size <= size_ - pos_) && (size < BULK_SIZE || !checksumming_)) {
            if (raw_ != nullptr) std::memcpy(raw_ + pos_, data, size);
            pos_ += size;
        } else {
            write_other(static_cast<const uint8_t*>(data), size);
        }
    }
    // Bulk fields, and what is not written straight into the output: into
    // a vector, past the end, checksummed bulk.
    void bulk_bytes(void* data, size_t size);
    void write_other(const uint8_t* data, size_t size);
    // Brings the checksum up to byte `end` of the output or input.
    void checksum_through(size_t end);

    std::vector<uint8_t>* out_ = nullptr;
    uint8_t* raw_ = nullptr;
    const uint8_t* in_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool overrun_ = false;
    const char* refusal_ = nullptr;
    bool checksumming_ = false;
    uint32_t crc_ = 0;
    size_t crc_done_ = 0;  // bytes the CRC covers
};

// Whether the 64 bytes at `a` and `b` are equal.
inline bool same_64(const uint8_t* a, const uint8_t* b) {
#if defined(NES_SSE2)
    __m128i differ = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 16)
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
#else
    return std::memcmp(a, b, 64) == 0;
#endif
}

}  // namespace NES
