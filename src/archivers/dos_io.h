// File I/O of the archiver programs over the DOS file services: a file as a
// byte source for the encoders, and buffered output files that count, check
// free space and compute the CRC-32. Archives are read through
// ziprecords/dos_reader.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/stream.h"
#include "dos/files.h"

namespace archive {

// A file to compress: every pass reads it from the start (rewind reopens it).
// The first complete pass also yields the CRC-32, the size and whether the
// bytes look like text; `progress` is called with the bytes read so far in the
// first pass. Every later pass that reads as far is held to the first one's
// sums, since an encoder may keep the stream of any pass: a file that changed
// in between is told by changed().
class InputFileSource : public codec::ByteSource {
public:
    ~InputFileSource() override;
    bool open(const std::string& dos_path);
    long read(uint8_t* buffer, std::size_t size) override;
    bool rewind() override;
    void close();

    // True once a pass has read the whole file.
    bool first_pass_complete() const { return first_pass_complete_; }
    uint32_t crc32() const { return crc_; }
    uint64_t size_read() const { return first_pass_bytes_; }
    bool looks_like_text() const { return first_pass_bytes_ > 0 && binary_bytes_ == 0; }
    void (*progress)(uint64_t bytes_read, void* context) = nullptr;
    void* progress_context = nullptr;
    bool read_failed() const { return read_failed_; }
    // True when a later pass read other bytes than the first complete one
    // (the current pass counts once it has read as many bytes).
    bool changed() const;

private:
    std::string path_;
    dos::FileHandle handle_ = dos::no_file;
    int pass_ = 0;
    bool first_pass_complete_ = false;
    bool read_failed_ = false;
    uint32_t crc_ = 0;
    uint64_t first_pass_bytes_ = 0;
    uint64_t binary_bytes_ = 0;
    uint32_t pass_crc_ = 0;  // of the current pass after the first
    uint64_t pass_bytes_ = 0;
    bool changed_ = false;
};

// A file written through a large buffer, with a running count.
// With `watch_free_space`, it stops with `disk_full` before a write would
// leave less than `free_space_reserve_bytes` on the drive.
class OutputFile : public codec::ByteSink {
public:
    enum class Error { none, write_failed, disk_full, too_large };
    ~OutputFile() override;
    // Creates the file (emptying one of that name). Returns false on failure.
    bool create(const std::string& dos_path, bool watch_free_space);
    // Creates the file only if no file has its name. Returns false when the
    // name is taken or the file cannot be made.
    bool create_new(const std::string& dos_path, bool watch_free_space);
    bool write(const uint8_t* data, std::size_t size) override;
    bool write(const std::vector<uint8_t>& bytes) { return write(bytes.data(), bytes.size()); }
    // Writes what the buffer holds; false on failure (see error()).
    bool flush();
    // Drops what was written after the first `count` bytes (at most count()):
    // later writes go on from there. Bytes the host has already been given
    // stay in the file until later writes cover them, so this suits work
    // files that are read back by offset. False on failure (see error()).
    bool cut_back(uint64_t count);
    // Flushes and closes; false when a write failed now or before.
    bool close();
    // Sets the file's DOS date and time (flushes first).
    bool set_time(uint16_t date, uint16_t time);
    uint64_t count() const { return count_; }
    Error error() const { return error_; }
    // Optional limit: writing more than this many bytes fails with too_large.
    uint64_t limit = UINT64_MAX;

private:
    bool flush_buffer();
    bool open_for_writing(const std::string& dos_path, bool watch_free_space, bool only_new);
    dos::FileHandle handle_ = dos::no_file;
    // Allocated without being filled, so that a small file touches only
    // the pages it uses.
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t used_ = 0;
    uint64_t count_ = 0;
    bool watch_free_space_ = false;
    uint64_t written_ = 0;     // bytes handed to the host so far
    uint64_t start_free_ = 0;  // free bytes at the first write (UINT64_MAX: more than the host tells)
    int drive_ = 0;
    Error error_ = Error::none;
};

// Creates `file` exclusively under the first name `dir` + stemNNNN.TMP
// (NNNN from 0000) that no file has, so that another program making the
// same kind of file there at the same time never takes it too. Returns the
// name, or "" when none can be made.
std::string create_numbered_file(OutputFile& file, const std::string& dir, const char* stem,
                                 bool watch_free_space);

// Bytes kept free on a drive when an extraction watches the free space.
constexpr uint64_t free_space_reserve_bytes = 64 * 1024;

// From this figure on the host layer reports no more free space than this,
// however much there is: the start-of-file budget is then not used.
constexpr uint64_t clamped_free_bytes = 0x7FFF0000;

// Free bytes of a drive (0: current), or UINT64_MAX when the host cannot tell.
uint64_t free_bytes(int drive);

// The drive number (1-26) a DOS path names, or 0 for the current drive.
int drive_of(const std::string& dos_path);

}  // namespace archive
