/*
 * Moves file bytes between the DOS services and the codecs. An input file is read in passes: pass
 * 0 gathers its CRC, size and count of control codes, rewind() reopens it, and later passes are
 * compared with those sums. Output collects in a buffer that goes to the host on a flush, or when
 * more data arrives after it is full, so count_ equals written_ plus used_ while no error is set.
 * The first error sticks and makes later writes fail until a file is opened anew.
 */
#include "archivers/dos_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dos/drives.h"
#include "dos/locks.h"

namespace archive {

namespace {

// Size of the read and write buffers; only speed depends on it.
constexpr std::size_t io_buffer_bytes = 1 << 20;

// Control codes that do not occur in plain text (all but BS, TAB, LF, VT, FF,
// CR and the DOS end-of-file mark).
bool is_binary_byte(uint8_t byte) {
    // Bytes from 0x20 up count as text, those above 0x7F included, so accented letters do not make
    // a file binary.
    return byte < 0x20 && byte != 8 && byte != 9 && byte != 10 && byte != 11 && byte != 12 &&
           byte != 13 && byte != 26;
}

}  // namespace

InputFileSource::~InputFileSource() { close(); }

bool InputFileSource::open(const std::string& dos_path) {
    close();
    path_ = dos_path;
    if (dos::open_file(dos_path.c_str(), dos::OpenMode::read, handle_) != 0) {
        handle_ = dos::no_file;
        return false;
    }
    return true;
}

void InputFileSource::close() {
    if (handle_ != dos::no_file) {
        dos::close_file(handle_);
        handle_ = dos::no_file;
    }
}

long InputFileSource::read(uint8_t* buffer, std::size_t size) {
    if (handle_ == dos::no_file) {
        read_failed_ = true;
        return -1;
    }
    long got = dos::read_file(handle_, buffer, size);
    if (got < 0) {
        read_failed_ = true;
        return -1;
    }
    // The reference sums grow only in pass 0, and a read of 0 bytes, the end of the file, is what
    // completes them.
    if (pass_ == 0) {
        if (got == 0) {
            first_pass_complete_ = true;
        } else {
            std::size_t n = static_cast<std::size_t>(got);
            crc_ = codec::crc32_update(crc_, buffer, n);
            first_pass_bytes_ += n;
            for (std::size_t i = 0; i < n; ++i) {
                binary_bytes_ += is_binary_byte(buffer[i]) ? 1 : 0;
            }
            if (progress != nullptr) {
                progress(first_pass_bytes_, progress_context);
            }
        }
    } else {
        std::size_t n = static_cast<std::size_t>(got);
        pass_crc_ = codec::crc32_update(pass_crc_, buffer, n);
        pass_bytes_ += n;
        // A different length proves a change without the CRC: after 100 bytes in pass 0, reaching
        // the end at 90 sets the flag, while a pass that merely stops at 90 does not.
        if (pass_bytes_ > first_pass_bytes_ || (got == 0 && pass_bytes_ != first_pass_bytes_)) {
            changed_ = true;
        }
    }
    return got;
}

bool InputFileSource::changed() const {
    // The two CRCs cover the same stretch only when the byte counts match, so a partial pass is
    // not judged by its CRC.
    return changed_ || (pass_ > 0 && pass_bytes_ == first_pass_bytes_ && pass_crc_ != crc_);
}

bool InputFileSource::rewind() {
    // Keeps the verdict on the pass now ending, because the sums it rests on are cleared next.
    changed_ = changed();
    pass_crc_ = 0;
    pass_bytes_ = 0;
    close();
    if (dos::open_file(path_.c_str(), dos::OpenMode::read, handle_) != 0) {
        handle_ = dos::no_file;
        return false;
    }
    if (!first_pass_complete_) {
        // A pass that stopped early yields no sums: the next one starts afresh.
        crc_ = 0;
        first_pass_bytes_ = 0;
        binary_bytes_ = 0;
    } else {
        ++pass_;
    }
    return true;
}

// Closes without flushing: bytes still in the buffer reach the file only through flush() or
// close().
OutputFile::~OutputFile() {
    if (handle_ != dos::no_file) {
        dos::close_file(handle_);
    }
}

bool OutputFile::create(const std::string& dos_path, bool watch_free_space) {
    return open_for_writing(dos_path, watch_free_space, false);
}

bool OutputFile::create_new(const std::string& dos_path, bool watch_free_space) {
    return open_for_writing(dos_path, watch_free_space, true);
}

bool OutputFile::open_for_writing(const std::string& dos_path, bool watch_free_space, bool only_new) {
    int failed = only_new ? dos::create_new_file(dos_path.c_str(), handle_)
                          : dos::create_file(dos_path.c_str(), handle_);
    if (failed != 0) {
        handle_ = dos::no_file;
        error_ = Error::write_failed;
        return false;
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(io_buffer_bytes);
    // A name tried before and found taken left its failure behind.
    error_ = Error::none;
    watch_free_space_ = watch_free_space;
    drive_ = drive_of(dos_path);
    return true;
}

std::string create_numbered_file(OutputFile& file, const std::string& dir, const char* stem,
                                 bool watch_free_space) {
    for (int n = 0; n < 10000; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%s%04d.TMP", stem, n);
        // The directory is joined as it stands, so it must be empty or end in a separator or a
        // drive's colon.
        std::string candidate = dir + name;
        if (file.create_new(candidate, watch_free_space)) {
            return candidate;
        }
        // A failure while the name is still absent was not a clash, so trying further numbers
        // would not help.
        if (!dos::path_exists(candidate.c_str())) {
            return "";
        }
    }
    return "";
}

bool OutputFile::write(const uint8_t* data, std::size_t size) {
    if (error_ != Error::none || handle_ == dos::no_file) {
        return false;
    }
    // Compares with the room left because count_ + size could wrap. A block that does not fit is
    // refused whole, with none of it buffered.
    if (size > limit - count_) {
        error_ = Error::too_large;
        return false;
    }
    count_ += size;
    while (size > 0) {
        if (used_ == io_buffer_bytes && !flush_buffer()) {
            return false;
        }
        std::size_t piece = std::min(size, io_buffer_bytes - used_);
        std::memcpy(buffer_.get() + used_, data, piece);
        used_ += piece;
        data += piece;
        size -= piece;
    }
    return true;
}

bool OutputFile::flush_buffer() {
    if (used_ == 0) {
        return true;
    }
    if (watch_free_space_) {
        // The space free now, and the space free when the file began less what
        // it holds already: either one running short stops the file.
        uint64_t free = free_bytes(drive_);
        if (start_free_ == 0) {
            start_free_ = free == UINT64_MAX || free >= clamped_free_bytes ? UINT64_MAX : free;
        }
        // With 1,000,000 bytes free at the start and 900,000 written, the budget is 100,000.
        // Another 50,000 would leave 50,000, less than the reserve of 65,536, so the file stops
        // with disk_full even if the host still reports the old free space.
        uint64_t budget = start_free_ == UINT64_MAX ? UINT64_MAX : start_free_ - std::min(start_free_, written_);
        uint64_t room = std::min(free, budget);
        if (room != UINT64_MAX && (room < used_ || room - used_ < free_space_reserve_bytes)) {
            error_ = Error::disk_full;
            return false;
        }
    }
    long wrote = dos::write_file(handle_, buffer_.get(), used_);
    if (wrote < 0 || static_cast<std::size_t>(wrote) != used_) {
        // DOS reports a full disk as a short count without an error code.
        error_ = wrote < 0 ? Error::write_failed : Error::disk_full;
        return false;
    }
    written_ += used_;
    used_ = 0;
    return true;
}

bool OutputFile::flush() { return error_ == Error::none && flush_buffer(); }

bool OutputFile::cut_back(uint64_t count) {
    if (error_ != Error::none || handle_ == dos::no_file || count > count_) {
        return false;
    }
    // Here the cut falls inside the buffer: with 1,000 bytes written and 300 buffered, cutting to
    // 1,100 leaves used_ at 100. Below written_, the host's file position has to move back as well
    // and the whole buffer is dropped.
    if (count >= written_) {
        used_ = static_cast<std::size_t>(count - written_);
    } else {
        if (dos::seek_file(handle_, count) != 0) {
            error_ = Error::write_failed;
            return false;
        }
        written_ = count;
        used_ = 0;
    }
    count_ = count;
    return true;
}

bool OutputFile::close() {
    if (handle_ == dos::no_file) {
        return false;
    }
    bool ok = flush();
    // The handle is closed even after a failed flush, but a close error is recorded only if the
    // flush worked, so the first error survives.
    if (dos::close_file(handle_) != 0 && ok) {
        error_ = Error::write_failed;
        ok = false;
    }
    handle_ = dos::no_file;
    return ok;
}

bool OutputFile::set_time(uint16_t date, uint16_t time) {
    // Buffered bytes go out first, since a write after the stamp could make DOS date the file
    // again.
    return flush() && dos::set_file_time(handle_, date, time) == 0;
}

uint64_t free_bytes(int drive) {
    dos::DiskFree free{};
    if (dos::get_disk_free(drive, free) != 0) {
        return UINT64_MAX;
    }
    return uint64_t{free.free_clusters} * free.sectors_per_cluster * free.bytes_per_sector;
}

int drive_of(const std::string& dos_path) {
    // "c:\A.ZIP" and "C:A.ZIP" both give 3; a path without a drive letter gives 0.
    if (dos_path.size() >= 2 && dos_path[1] == ':') {
        char letter = dos_path[0];
        if (letter >= 'a' && letter <= 'z') {
            return letter - 'a' + 1;
        }
        if (letter >= 'A' && letter <= 'Z') {
            return letter - 'A' + 1;
        }
    }
    return 0;
}

}  // namespace archive
