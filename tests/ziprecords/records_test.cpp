// The fixed parts of the records field by field, and the name key.
#include "ziprecords/records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "ziprecords/name_key.h"

namespace {

using namespace zip;

// Bytes 1, 2, 3, ...: every field reads a value of its own position, so a
// field read from the wrong offset or with the wrong width shows.
template <std::size_t N>
std::array<uint8_t, N> counting_bytes() {
    std::array<uint8_t, N> bytes{};
    // Starting at 1 keeps zero out of the input, so a byte that a writer skips in a zeroed output
    // array can't match by chance. Values stay distinct up to 255 bytes.
    for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    return bytes;
}

// The fixed parts start after the four signature bytes, so the first field sits at offset 0. A
// field at offset k expects k + 1 in its lowest byte: crc32 at offset 10 takes bytes 0B 0C 0D 0E
// and reads 0x0E0D0C0B.
TEST(ZipRecords, FixedPartsReadLittleEndianFieldsAndWriteThemBack) {
    const auto local_bytes = counting_bytes<local_fixed_size>();
    LocalHeader local;
    read_fixed(local_bytes, local);
    EXPECT_EQ(local.version_needed, 0x0201);
    EXPECT_EQ(local.flags, 0x0403);
    EXPECT_EQ(local.method, 0x0605);
    EXPECT_EQ(local.time, 0x0807);
    EXPECT_EQ(local.date, 0x0A09);
    EXPECT_EQ(local.crc32, 0x0E0D0C0Bu);
    EXPECT_EQ(local.compressed_size, 0x1211100Fu);
    EXPECT_EQ(local.uncompressed_size, 0x16151413u);
    EXPECT_EQ(local.name_length, 0x1817);
    EXPECT_EQ(local.extra_length, 0x1A19);
    std::array<uint8_t, local_fixed_size> local_out{};
    write_fixed(local, local_out);
    EXPECT_EQ(local_out, local_bytes);

    const auto central_bytes = counting_bytes<central_fixed_size>();
    CentralHeader central;
    read_fixed(central_bytes, central);
    EXPECT_EQ(central.version_made_by, 0x0201);
    EXPECT_EQ(central.date, 0x0C0B);
    EXPECT_EQ(central.compressed_size, 0x14131211u);
    EXPECT_EQ(central.comment_length, 0x1E1D);
    EXPECT_EQ(central.external_attributes, 0x26252423u);
    EXPECT_EQ(central.local_offset, 0x2A292827u);
    std::array<uint8_t, central_fixed_size> central_out{};
    // Only some central fields are checked by value above; comparing the whole array also catches
    // a field that is read but not written back.
    write_fixed(central, central_out);
    EXPECT_EQ(central_out, central_bytes);

    const auto end_bytes = counting_bytes<end_fixed_size>();
    EndRecord end;
    read_fixed(end_bytes, end);
    EXPECT_EQ(end.disk_number, 0x0201);
    EXPECT_EQ(end.total_entries, 0x0807);
    EXPECT_EQ(end.central_offset, 0x100F0E0Du);
    EXPECT_EQ(end.comment_length, 0x1211);
    std::array<uint8_t, end_fixed_size> end_out{};
    write_fixed(end, end_out);
    EXPECT_EQ(end_out, end_bytes);

    // The signature is read apart from the fixed parts, with 'P' as the lowest byte, giving
    // 0x04034B50.
    uint8_t signature[4] = {'P', 'K', 3, 4};
    EXPECT_EQ(get_u32(signature), local_signature);
}

// The last slash, backslash or colon ends the path, and the last dot after it splits off the
// extension. The base is cut to 8 characters and the extension to 3, with case kept. In
// "archive.tar.gz" the base "archive.tar" is cut to "archive.", hence the double dot in the key.
TEST(ZipRecords, NameKeyIsTheCutBaseAndExtensionOfTheLastComponent) {
    const struct {
        const char* name;
        const char* key;
    } cases[] = {
        {"README.TXT", "README.TXT"},
        {"SUB/README.TXT", "README.TXT"},
        {"A\\B/C\\X.DAT", "X.DAT"},
        {"LONGFILENAME.TEXT", "LONGFILE.TEX"},
        {"C:X.DAT", "X.DAT"},
        {"dir.ext/noext", "noext"},
        {"archive.tar.gz", "archive..gz"},
        {"NINECHARS", "NINECHAR"},
        {".profile", ".pro"},
        {"SUB/", ""},
        {"", ""},
        {"readme.txt", "readme.txt"},
        {"dir/sub\\LONGBASENAME.TEXT", "LONGBASE.TEX"},
        {"a.b.c", "a.b.c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char key[name_key_size];
        // Filling with 'x' makes a missing terminator show, above all for the empty keys, where
        // the first byte must become zero.
        std::memset(key, 'x', sizeof key);
        make_name_key(c.name, key);
        EXPECT_STREQ(key, c.key);
    }
}

}  // namespace
