// Feeds two archives to merge_zip: the input is the target, then the marker
// "\n--NEW--\n", then the new archive; without the marker the whole input is
// the target and a one-entry archive is merged into it. Every input must
// either merge to an output that the checked listing accepts or end with a
// failure result; never crash, hang or touch memory out of bounds. The
// archives are files of a work folder made in the folder the fuzzer runs
// in (tools/run-fuzzers.sh runs each target in a folder of its own), or in
// $TIGHTWRAP_FUZZ_WORK when that is set, and removed at exit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "dos/drives.h"
#include "zipmerge/merge.h"
#include "zipmerge/zip_listing.h"

namespace {

std::string work_dir;

// One stored entry "README.TXT" holding "hello\n".
const unsigned char default_new[] = {
    0x50, 0x4B, 0x03, 0x04, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60, 0x21, 0x1D, 0x20,
    0x30, 0x3A, 0x36, 0x06, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,
    'R',  'E',  'A',  'D',  'M',  'E',  '.',  'T',  'X',  'T',  'h',  'e',  'l',  'l',  'o',
    '\n', 0x50, 0x4B, 0x01, 0x02, 0x14, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60,
    0x21, 0x1D, 0x20, 0x30, 0x3A, 0x36, 0x06, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0A,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 'R',  'E',  'A',  'D',  'M',  'E',  '.',  'T',  'X',  'T',  0x50, 0x4B, 0x05,
    0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x38, 0x00, 0x00, 0x00, 0x2E, 0x00,
    0x00, 0x00, 0x00, 0x00,
};

int plenty_of_space(int, dos::DiskFree& out) {
    out = {0x7FFFFFFF, 1, 1};
    return 0;
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* parent = std::getenv("TIGHTWRAP_FUZZ_WORK");
    std::error_code error;
    std::string base = parent != nullptr && *parent != '\0' ? std::string(parent)
                                                            : std::filesystem::current_path(error).string();
    if (error || base.empty()) std::abort();
    std::string pattern = base + "/merge_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    work_dir = pattern;
    if (dos::set_drive_table("C=" + work_dir) != 0) std::abort();
    set_disk_free_query(plenty_of_space);
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(work_dir, error);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view marker = "\n--NEW--\n";
    std::size_t split = input.find(marker);
    std::string_view target = input.substr(0, split);
    std::string_view fresh =
        split == std::string_view::npos
            ? std::string_view(reinterpret_cast<const char*>(default_new), sizeof default_new)
            : input.substr(split + marker.size());
    write_file(work_dir + "/T.ZIP", target);
    write_file(work_dir + "/N.ZIP", fresh);
    std::error_code error;
    std::filesystem::remove(work_dir + "/OUT.ZIP", error);
    int16_t result = merge_zip("C:\\T.ZIP", "C:\\N.ZIP", "C:\\OUT.ZIP", 0);
    if (result < 0 || result > 7) std::abort();
    std::vector<ZipEntryInfo> entries;
    std::string comment;
    int listed = read_zip_listing("C:\\OUT.ZIP", entries, comment);
    // A merge that says it succeeded must have written a whole archive, and
    // one that failed must not have.
    if ((result == 0) != (listed == 0)) {
        std::fprintf(stderr, "merge result %d, listing of the output %d\n", result, listed);
        std::abort();
    }
    return 0;
}
