// What the codec benchmarks share: reading a file, timing, Info-ZIP zip -9
// on the same file, counting output, a large rewindable text made on the
// fly, and the peak memory of the process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/stream.h"

namespace bench_support {

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Wall time of `zip -9 -q` on `path` (run directly, no shell), or -1 when
// zip cannot run or fails.
inline double zip9_seconds(const std::string& path) {
    std::string archive =
        std::filesystem::temp_directory_path() / ("tw_bench_zip9_" + std::to_string(getpid()) + ".zip");
    std::filesystem::remove(archive);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("zip", "zip", "-9", "-q", "-j", archive.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    bool ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    double seconds = seconds_since(start);
    std::filesystem::remove(archive);
    return ok ? seconds : -1;
}

// A file read in blocks, so a large input never sits in memory whole.
class FileSource : public codec::ByteSource {
public:
    explicit FileSource(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
    ~FileSource() override {
        if (file_) std::fclose(file_);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    bool ok() const { return file_ != nullptr; }
    long read(uint8_t* buffer, std::size_t size) override {
        std::size_t n = std::fread(buffer, 1, size, file_);
        if (n == 0 && std::ferror(file_)) return -1;
        return static_cast<long>(n);
    }
    bool rewind() override { return std::fseek(file_, 0, SEEK_SET) == 0; }

private:
    std::FILE* file_;
};

class CountingSink : public codec::ByteSink {
public:
    bool write(const uint8_t*, std::size_t size) override {
        total += size;
        return true;
    }
    uint64_t total = 0;
};

// A rewindable source of `size` bytes of word-like text made on the fly, so
// a large input never sits in memory.
class GeneratedText : public codec::ByteSource {
public:
    explicit GeneratedText(uint64_t size) : size_(size) {}
    long read(uint8_t* buffer, std::size_t size) override {
        static const char* const words[] = {"the ", "archive ", "of ", "DOS ", "and ", "file ", "table ",
                                            "code ", "a ", "12 ", "1990 ", "\r\n", "PKZIP ", "size ", "to "};
        std::size_t n = 0;
        while (n < size && position_ < size_) {
            if (word_left_ == 0) {
                state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
                word_ = words[(state_ >> 33) % 15];
                word_left_ = std::strlen(word_);
            }
            buffer[n++] = static_cast<uint8_t>(*word_++);
            --word_left_;
            ++position_;
        }
        return static_cast<long>(n);
    }
    bool rewind() override {
        position_ = 0;
        state_ = 1;
        word_left_ = 0;
        return true;
    }

private:
    uint64_t size_;
    uint64_t position_ = 0;
    uint64_t state_ = 1;
    const char* word_ = nullptr;
    std::size_t word_left_ = 0;
};

// Peak resident memory of this process in KB, from the kernel's status file.
inline long peak_memory_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

}  // namespace bench_support
