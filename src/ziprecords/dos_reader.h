// Random reads of an archive through the DOS file services: a buffer of the
// bytes read last, refilled from where a read asks, by a seek.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dos/files.h"
#include "ziprecords/directory.h"

namespace zip {

class DosFileReader : public RandomReader {
  public:
    ~DosFileReader() override;
    // Opens the file. Returns false when it cannot be opened.
    bool open(const std::string& dos_path);
    uint64_t size() const override { return size_; }
    bool read_at(uint64_t offset, uint8_t* buffer, std::size_t count) override;
    void close();
    // True once a seek or read of the host failed (rather than found no bytes).
    bool failed() const { return failed_; }

  private:
    bool fill(uint64_t offset);
    dos::FileHandle handle_ = dos::no_file;
    uint64_t size_ = 0;
    // Bytes [buffer_start_, buffer_start_ + buffer_used_), in a buffer left
    // unfilled until read into.
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t buffer_size_ = 0;
    std::size_t buffer_used_ = 0;
    uint64_t buffer_start_ = 0;
    bool failed_ = false;
};

}  // namespace zip
