/*
 * Serves reads at arbitrary offsets of one open file from a single heap buffer. read_at copies
 * what the buffer holds and has fill reload it from the current offset whenever that offset lies
 * outside it. The size is taken once, in open, and bounds each later read. The buffer outlives
 * close, so the next file can reuse it.
 */
#include "ziprecords/dos_reader.h"

#include <algorithm>
#include <cstring>

namespace zip {

namespace {

// Size of the read buffer; only speed depends on it.
constexpr std::size_t read_buffer_bytes = 1 << 20;

}  // namespace

DosFileReader::~DosFileReader() {
    close();
}

bool DosFileReader::open(const std::string& dos_path) {
    close();
    int64_t size = dos::file_size(dos_path.c_str());
    if (size < 0 || dos::open_file(dos_path.c_str(), dos::OpenMode::read, handle_) != 0) {
        // Whatever the failed call left in the handle, close and fill must see no open file.
        handle_ = dos::no_file;
        return false;
    }
    size_ = static_cast<uint64_t>(size);
    failed_ = false;
    // A kept buffer still holds the previous file's bytes; a used count of 0 forces the first read
    // to refill.
    buffer_used_ = 0;
    buffer_start_ = 0;
    // A buffer of a smaller file is too small for this one.
    if (buffer_size_ < std::min<uint64_t>(size_, read_buffer_bytes)) buffer_.reset();
    return true;
}

void DosFileReader::close() {
    if (handle_ != dos::no_file) {
        dos::close_file(handle_);
        handle_ = dos::no_file;
    }
}

// Loads the buffer with the bytes from `offset` on.
bool DosFileReader::fill(uint64_t offset) {
    // Emptied first, so that after a failed seek or read no stale bytes pass for loaded ones.
    buffer_used_ = 0;
    if (handle_ == dos::no_file) return false;
    if (dos::seek_file(handle_, offset) != 0) {
        failed_ = true;
        return false;
    }
    if (!buffer_) {
        buffer_size_ = static_cast<std::size_t>(std::min<uint64_t>(size_, read_buffer_bytes));
        buffer_ = std::make_unique_for_overwrite<uint8_t[]>(buffer_size_);
    }
    long got = dos::read_file(handle_, buffer_.get(), buffer_size_);
    if (got < 0) {
        failed_ = true;
        return false;
    }
    buffer_used_ = static_cast<std::size_t>(got);
    buffer_start_ = offset;
    return true;
}

bool DosFileReader::read_at(uint64_t offset, uint8_t* buffer, std::size_t count) {
    // Subtracts because offset + count could wrap around: with size_ 100 and offset 90, a count up
    // to 10 passes.
    if (offset > size_ || count > size_ - offset) return false;
    while (count > 0) {
        if (offset < buffer_start_ || offset >= buffer_start_ + buffer_used_) {
            if (!fill(offset) || buffer_used_ == 0) return false;
        }
        std::size_t at = static_cast<std::size_t>(offset - buffer_start_);
        std::size_t piece = std::min(count, buffer_used_ - at);
        std::memcpy(buffer, buffer_.get() + at, piece);
        buffer += piece;
        offset += piece;
        count -= piece;
    }
    return true;
}

}  // namespace zip
