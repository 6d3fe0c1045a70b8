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
        handle_ = dos::no_file;
        return false;
    }
    size_ = static_cast<uint64_t>(size);
    failed_ = false;
    buffer_.clear();
    buffer_start_ = 0;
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
    buffer_.clear();
    if (handle_ == dos::no_file) return false;
    if (dos::seek_file(handle_, offset) != 0) {
        failed_ = true;
        return false;
    }
    buffer_.resize(read_buffer_bytes);
    long got = dos::read_file(handle_, buffer_.data(), buffer_.size());
    if (got < 0) {
        buffer_.clear();
        failed_ = true;
        return false;
    }
    buffer_.resize(static_cast<std::size_t>(got));
    buffer_start_ = offset;
    return true;
}

bool DosFileReader::read_at(uint64_t offset, uint8_t* buffer, std::size_t count) {
    if (offset > size_ || count > size_ - offset) return false;
    while (count > 0) {
        if (offset < buffer_start_ || offset >= buffer_start_ + buffer_.size()) {
            if (!fill(offset) || buffer_.empty()) return false;
        }
        std::size_t at = static_cast<std::size_t>(offset - buffer_start_);
        std::size_t piece = std::min(count, buffer_.size() - at);
        std::memcpy(buffer, buffer_.data() + at, piece);
        buffer += piece;
        offset += piece;
        count -= piece;
    }
    return true;
}

}  // namespace zip
