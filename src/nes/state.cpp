// The state walker's byte paths: bulk fields, writes past the fast path,
// and the running checksum.
#include "state.h"

#include <cstring>

#include "crc32.h"

namespace NES {

void StateIO::checksum_through(size_t end) {
    const uint8_t* base = loading ? in_ : out_ != nullptr ? out_->data() : raw_;
    if (base == nullptr || end <= crc_done_) return;
    crc_ = crc32_folding(crc_, base + crc_done_, end - crc_done_, 2);
    crc_done_ = end;
}

void StateIO::bulk_bytes(void* data, size_t size) {
    if (bulk == Bulk::pass) {
        take(size);
    } else if (bulk == Bulk::apply) {
        if (!loading)
            write(data, size);
        else if (const uint8_t* from = take(size))
            std::memcpy(data, from, size);
    }
}

void StateIO::write_other(const uint8_t* data, size_t size) {
    if (out_ != nullptr) {
        const size_t at = out_->size();
        out_->resize(at + size);
        std::memcpy(out_->data() + at, data, size);
    } else if (size > size_ - pos_) {
        overrun_ = true;
        return;
    } else if (raw_ != nullptr) {
        // Copied and checksummed in one pass.
        checksum_through(pos_);
        crc_ = crc32_copy(crc_, raw_ + pos_, data, size);
        crc_done_ = pos_ + size;
    }
    pos_ += size;
}

uint32_t StateIO::checksum() {
    checksum_through(loading ? size_ : pos_);
    return crc_;
}

}  // namespace NES
