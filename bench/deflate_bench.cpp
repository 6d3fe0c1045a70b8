// Deflate encoder figures. Each corpus file is encoded alone, read from
// disk in blocks, in a child process so that the peak memory is its own;
// beside it, advzip -z -4 (zopfli) on a zip -9 archive of the file, when
// advzip is there, and zlib at level 9. Then advzip on one archive of the
// whole corpus, whose time our slowest file must stay well under, and large
// inputs made on the fly, for time and memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bench_support.h"
#include "codecs/deflate.h"
#include "codecs/stream.h"
#include "ziprecords/records.h"
#include "zlib_reference.h"

namespace {

namespace fs = std::filesystem;
using bench_support::CountingSink;
using bench_support::FileSource;
using bench_support::read_file;
using bench_support::seconds_since;

const char* const corpus[] = {"alice29.txt", "asyoulik.txt", "cp.html",    "fields.c",
                              "grammar.lsp", "kennedy.xls",  "lcet10.txt", "plrabn12.txt",
                              "ptt5",        "sum",          "xargs.1"};

struct Measure {
    long long stream = -1;  // bytes, -1 when the encode failed
    double seconds = 0;
    long peak_kb = -1;
};

// Encodes what `make_source` gives in a child process: the stream's size,
// the time and the child's peak resident memory.
template <typename MakeSource>
Measure measure_in_child(MakeSource make_source) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        Measure m;
        auto source = make_source();
        CountingSink out;
        const auto start = std::chrono::steady_clock::now();
        const codec::Status s = codec::deflate_encode(*source, out);
        m.seconds = seconds_since(start);
        m.stream = s == codec::Status::ok ? static_cast<long long>(out.total) : -1;
        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        m.peak_kb = usage.ru_maxrss;
        const ssize_t written = write(fds[1], &m, sizeof m);
        _exit(written == sizeof m ? 0 : 1);
    }
    close(fds[1]);
    Measure m;
    if (child < 0 || read(fds[0], &m, sizeof m) != sizeof m) m = {};
    close(fds[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return m;
}

// Runs `args` (no shell, output discarded): the seconds taken, or -1 when
// the program could not run or failed.
double run_quietly(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    const bool ok =
        pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ok ? seconds_since(start) : -1;
}

// The compressed sizes of the entries of a ZIP archive, from its central
// directory; empty when it cannot be read.
std::vector<long> entry_sizes(const std::string& path) {
    const std::vector<uint8_t> archive = read_file(path);
    const std::span<const uint8_t> b(archive);
    std::vector<long> sizes;
    if (b.size() < zip::end_record_size) return sizes;
    zip::EndRecord end;
    std::size_t end_at = b.size() - zip::end_record_size;
    while (!zip::read_record(b.subspan(end_at).first<zip::end_record_size>(), end)) {
        if (end_at == 0) return sizes;
        --end_at;
    }
    std::size_t at = end.central_offset;
    zip::CentralHeader h;
    for (uint32_t i = 0; i < end.total_entries && at + zip::central_record_size <= b.size(); ++i) {
        if (!zip::read_record(b.subspan(at).first<zip::central_record_size>(), h)) break;
        sizes.push_back(static_cast<long>(h.compressed_size));
        at += zip::central_record_size + h.name_length + h.extra_length + h.comment_length;
    }
    return sizes;
}

// advzip -z -4 on a zip -9 archive of `files`: the entries' compressed
// sizes and the seconds advzip took (-1 when it could not run).
struct Advzip {
    std::vector<long> sizes;
    double seconds = -1;
};

Advzip advzip(const std::vector<std::string>& files, const std::string& archive) {
    Advzip a;
    fs::remove(archive);
    std::vector<std::string> zip = {"zip", "-q", "-9", "-j", archive};
    zip.insert(zip.end(), files.begin(), files.end());
    if (run_quietly(zip) < 0) return a;
    a.seconds = run_quietly({"advzip", "-q", "-z", "-4", archive});
    if (a.seconds >= 0) a.sizes = entry_sizes(archive);
    fs::remove(archive);
    return a;
}

// Random bytes made on the fly: nothing to find, so what grows with the
// input alone shows in the memory.
class RandomSource : public codec::ByteSource {
public:
    explicit RandomSource(uint64_t size) : size_(size) {}
    long read(uint8_t* buffer, std::size_t size) override {
        std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(size, size_ - position_));
        for (std::size_t i = 0; i < n; ++i) {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 7;
            state_ ^= state_ << 17;
            buffer[i] = static_cast<uint8_t>(state_ >> 32);
        }
        position_ += n;
        return static_cast<long>(n);
    }
    bool rewind() override {
        position_ = 0;
        state_ = 88172645463325252ull;
        return true;
    }

private:
    uint64_t size_, position_ = 0, state_ = 88172645463325252ull;
};

}  // namespace

int main() {
    const std::string dir = std::string(TIGHTWRAP_TESTDATA_DIR) + "/corpus/canterbury/";
    const std::string archive =
        fs::temp_directory_path() / ("deflate_bench_" + std::to_string(getpid()) + ".zip");
    const bool have_advzip =
        run_quietly({"advzip", "--version"}) >= 0 && run_quietly({"zip", "-v"}) >= 0;
    if (!have_advzip) std::printf("advzip or zip is missing: no advzip figures\n");

    std::printf("%-13s %9s %9s %9s %9s %8s %8s %9s %8s\n", "file", "bytes", "ours", "advzip -4",
                "zlib -9", "ours-adv", "ours s", "advzip s", "peak MB");
    long total_ours = 0, total_adv = 0, total_zlib = 0;
    double total_s = 0, slowest_s = 0, total_adv_s = 0;
    const char* slowest = "";
    std::vector<std::string> paths;
    for (const char* name : corpus) {
        const std::string path = dir + name;
        paths.push_back(path);
        const std::vector<uint8_t> data = read_file(path);
        const Measure m = measure_in_child([&] { return std::make_unique<FileSource>(path); });
        const long zlib = static_cast<long>(zlib_reference::level9_size(data));
        Advzip a;
        if (have_advzip) a = advzip({path}, archive);
        const long adv = a.sizes.size() == 1 ? a.sizes[0] : -1;
        total_ours += m.stream;
        total_adv += adv;
        total_zlib += zlib;
        total_s += m.seconds;
        total_adv_s += a.seconds;
        if (m.seconds > slowest_s) {
            slowest_s = m.seconds;
            slowest = name;
        }
        char diff[16] = "-";
        if (adv >= 0) std::snprintf(diff, sizeof diff, "%+ld", static_cast<long>(m.stream) - adv);
        std::printf("%-13s %9zu %9lld %9ld %9ld %8s %8.2f %9.2f %8.1f%s\n", name, data.size(),
                    m.stream, adv, zlib, diff, m.seconds, a.seconds, m.peak_kb / 1024.0,
                    m.stream < 0 ? "  FAILED" : "");
    }
    std::printf("%-13s %9s %9ld %9ld %9ld %+8ld %8.2f %9.2f\n", "total", "", total_ours,
                have_advzip ? total_adv : -1, total_zlib, have_advzip ? total_ours - total_adv : 0,
                total_s, total_adv_s);

    std::printf("\nslowest file: %s, %.2f s\n", slowest, slowest_s);
    if (have_advzip) {
        const Advzip whole = advzip(paths, archive);
        long sum = 0;
        for (long s : whole.sizes) sum += s;
        std::printf("advzip -z -4 on one zip -9 archive of the corpus: %.2f s, entries %ld bytes\n",
                    whole.seconds, sum);
    }

    std::printf("\n%-26s %11s %11s %8s %8s\n", "input (made on the fly)", "bytes", "stream", "s",
                "peak MB");
    struct Large {
        const char* name;
        uint64_t bytes;
        bool text;
    } large[] = {{"word-like text", 4000000, true}, {"random bytes", 64000000, false}};
    for (const Large& l : large) {
        const Measure m = measure_in_child([&]() -> std::unique_ptr<codec::ByteSource> {
            if (l.text) return std::make_unique<bench_support::GeneratedText>(l.bytes);
            return std::make_unique<RandomSource>(l.bytes);
        });
        std::printf("%-26s %11llu %11lld %8.2f %8.1f\n", l.name,
                    static_cast<unsigned long long>(l.bytes), m.stream, m.seconds,
                    m.peak_kb / 1024.0);
    }
    return 0;
}
