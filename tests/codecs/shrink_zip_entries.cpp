/*
 * Parses a ZIP archive held in memory into entries and builds a one-entry archive, with file,
 * temporary-directory and shell helpers around them. Parsing starts at the end record, follows the
 * central directory, and from each of its records reaches the local header and the data behind it.
 * The integer readers leave bounds checks to their caller; the writers append, so call order fixes
 * the layout.
 */
#include "shrink_zip_entries.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "codecs/stream.h"

namespace zip_entries {
namespace {

uint32_t get16(const std::vector<uint8_t>& b, std::size_t at) {
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8));
}
uint32_t get32(const std::vector<uint8_t>& b, std::size_t at) {
    return get16(b, at) | (get16(b, at + 2) << 16);
}
// Only the low 16 bits are kept, low byte first: 0x12345 is written as 45 23.
void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

}  // namespace

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A bad central record or a range past the end returns an empty list, dropping the entries already
// gathered.
std::vector<Entry> walk(const std::vector<uint8_t>& a) {
    std::vector<Entry> entries;
    if (a.size() < 22) return entries;
    std::size_t end = a.size() - 22;
    // An archive comment may follow the 22-byte end record, so the search moves back from the last
    // place it fits; a 5-byte comment puts it at size - 27. Zero is tested before the decrement
    // because end is unsigned.
    for (;; --end) {
        if (get32(a, end) == 0x06054B50) break;
        if (end == 0) return entries;
    }
    uint32_t count = get16(a, end + 10);
    std::size_t at = get32(a, end + 16);
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > a.size() || get32(a, at) != 0x02014B50) return {};
        Entry e;
        e.flags = static_cast<uint16_t>(get16(a, at + 8));
        e.method = static_cast<uint16_t>(get16(a, at + 10));
        e.crc = get32(a, at + 16);
        uint32_t csize = get32(a, at + 20);
        e.uncompressed_size = get32(a, at + 24);
        uint32_t n = get16(a, at + 28), x = get16(a, at + 30), c = get16(a, at + 32);
        std::size_t local = get32(a, at + 42);
        if (at + 46 + n > a.size() || local + 30 > a.size()) return {};
        e.name.assign(a.begin() + static_cast<long>(at + 46), a.begin() + static_cast<long>(at + 46 + n));
        // The local header has its own name and extra lengths, which may differ from the central
        // ones, so they locate the data.
        std::size_t data = local + 30 + get16(a, local + 26) + get16(a, local + 28);
        if (data + csize > a.size()) return {};
        e.stream.assign(a.begin() + static_cast<long>(data), a.begin() + static_cast<long>(data + csize));
        entries.push_back(std::move(e));
        at += 46 + n + x + c;
    }
    return entries;
}

std::vector<uint8_t> single_entry(const std::string& name, uint16_t method,
                                  const std::vector<uint8_t>& original,
                                  const std::vector<uint8_t>& stream) {
    uint32_t crc = codec::crc32_update(0, original.data(), original.size());
    // Both headers contain this same run of 26 bytes; the central one puts one more version field
    // before it.
    auto common = [&](std::vector<uint8_t>& b) {
        put16(b, 10);      // version needed
        put16(b, 0);       // flags
        put16(b, method);
        put16(b, 0x6000);  // 12:00:00
        // Years since 1980, month and day are packed as 10 << 9 | 8 << 5 | 1 = 0x1501.
        put16(b, 0x1501);  // 1990-08-01
        put32(b, crc);
        put32(b, static_cast<uint32_t>(stream.size()));
        put32(b, static_cast<uint32_t>(original.size()));
        put16(b, static_cast<uint32_t>(name.size()));
        put16(b, 0);       // extra
    };
    std::vector<uint8_t> z;
    put32(z, 0x04034B50);
    common(z);
    z.insert(z.end(), name.begin(), name.end());
    z.insert(z.end(), stream.begin(), stream.end());
    std::size_t central = z.size();
    put32(z, 0x02014B50);
    put16(z, 10);  // made by DOS, 1.0
    common(z);
    put16(z, 0);     // comment
    put16(z, 0);     // disk
    put16(z, 0);     // internal attributes
    put32(z, 0x20);  // archive
    put32(z, 0);     // local header offset
    z.insert(z.end(), name.begin(), name.end());
    std::size_t central_size = z.size() - central;
    // With a zero comment length, this record is exactly the last 22 bytes, where walk looks
    // first.
    put32(z, 0x06054B50);
    put16(z, 0);
    put16(z, 0);
    put16(z, 1);
    put16(z, 1);
    put32(z, static_cast<uint32_t>(central_size));
    put32(z, static_cast<uint32_t>(central));
    put16(z, 0);
    return z;
}

std::string temp_dir() {
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/tw_codecs_XXXXXX";
    char* made = mkdtemp(pattern);
    return made ? std::string(made) : std::string();
}

int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

}  // namespace zip_entries
