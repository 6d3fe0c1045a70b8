// The Zip64 and Unicode Path blocks of an extra field, and the data
// descriptor's forms.
#include "ziprecords/extra_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/stream.h"
#include "ziprecords/records.h"

namespace {

// Extra fields are held as std::string. Building from the iterator range keeps zero bytes, which
// these blocks are full of.
std::string bytes_of(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A tagged block: id, length, then the data.
std::string block(uint16_t id, const std::string& data) {
    // The length counts the data only, not the 4 bytes of id and length. block(1, u64s({99})) is
    // therefore 12 bytes long with a length of 8. Data must stay below 65,536 bytes or the cast
    // would cut its length.
    std::vector<uint8_t> head;
    zip::append_u16(head, id);
    zip::append_u16(head, static_cast<uint16_t>(data.size()));
    return bytes_of(head) + data;
}

std::string u64s(std::initializer_list<uint64_t> values) {
    std::vector<uint8_t> out;
    for (uint64_t v : values) zip::append_u64(out, v);
    return bytes_of(out);
}

// A block with an id other than 1, 9 bytes in all. Placed around a Zip64 block, it makes the code
// under test step over it and shows whether it was left alone.
const std::string time_block = block(0x5455, std::string("\x03\x01\x02\x03\x04", 5));

TEST(Zip64Field, FullValuesTakeOneValueForEachMarkedFieldInOrder) {
    struct Case {
        const char* what;
        uint32_t uncompressed, compressed, offset;
        std::string extra;
        bool complete;
        uint64_t want_uncompressed, want_compressed, want_offset;
    };
    // A 32-bit field holding this marker says that its real value stands in the block with id 1.
    const uint32_t m = zip::marker32;
    // The block is read by position among the marked fields, in the order uncompressed size,
    // compressed size, offset. With only the offset marked, the first 8 bytes (99) are the offset.
    // With both sizes marked, 16 bytes are needed, so a block of 8 fails.
    const Case cases[] = {
        {"no markers, no block", 10, 5, 7, time_block, true, 10, 5, 7},
        {"all three marked", m, m, m, time_block + block(1, u64s({1ull << 33, 20, 30})), true,
         1ull << 33, 20, 30},
        {"only the offset marked: its value comes first", 10, 5, m, block(1, u64s({99})), true, 10,
         5, 99},
        {"a block beside unmarked fields is not read", 10, 5, 7, block(1, u64s({1, 2, 3})), true,
         10, 5, 7},
        {"a marked field without a block", m, 5, 7, time_block, false, 0, 0, 0},
        {"a block too short for the marks", m, m, 7, block(1, u64s({1})), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zip::CentralHeader h;
        h.uncompressed_size = c.uncompressed;
        h.compressed_size = c.compressed;
        h.local_offset = c.offset;
        h.extra = c.extra;
        zip::FullValues values;
        ASSERT_EQ(zip::full_values(h, values), c.complete);
        // The wanted values in the failing rows are mere fillers, and what a failed call leaves in
        // `values` is not part of the check.
        if (!c.complete) continue;
        EXPECT_EQ(values.uncompressed_size, c.want_uncompressed);
        EXPECT_EQ(values.compressed_size, c.want_compressed);
        EXPECT_EQ(values.local_offset, c.want_offset);
    }
    // A local header's block holds the two sizes (here zeros, as a writer to
    // a pipe leaves them before its data descriptor).
    zip::LocalHeader local;
    local.compressed_size = local.uncompressed_size = m;
    local.extra = block(1, u64s({0, 0}));
    zip::FullValues values;
    ASSERT_TRUE(zip::full_values(local, values));
    EXPECT_EQ(values.compressed_size, 0u);
    // A size of 0 does not show by itself that the block was found, so the flag is checked too.
    EXPECT_TRUE(values.zip64_block);
}

TEST(Zip64Field, TheOffsetIsSetWhereTheHeaderKeepsIt) {
    zip::CentralHeader plain;
    ASSERT_TRUE(zip::set_local_offset(plain, 1234));
    EXPECT_EQ(plain.local_offset, 1234u);
    // 1 << 32 is one more than 32 bits can hold. An unmarked header has no other place for the
    // offset, so the call must fail and not store a cut value.
    EXPECT_FALSE(zip::set_local_offset(plain, 1ull << 32));

    // Marked: the value after the marked sizes in the block changes, and
    // nothing else of the extra field.
    zip::CentralHeader marked;
    // The uncompressed size stays unmarked, so the block holds two values: 50 for the compressed
    // size and 60 for the offset. Only the second may become 777. The time blocks on both sides
    // would show a write at the wrong place.
    marked.compressed_size = zip::marker32;
    marked.local_offset = zip::marker32;
    marked.extra = time_block + block(1, u64s({50, 60})) + time_block;
    ASSERT_TRUE(zip::set_local_offset(marked, 777));
    EXPECT_EQ(marked.local_offset, zip::marker32);
    EXPECT_EQ(marked.extra, time_block + block(1, u64s({50, 777})) + time_block);
    zip::CentralHeader lacking = marked;
    // Two fields are still marked but the block has room for one value, so there is no offset to
    // overwrite.
    lacking.extra = block(1, u64s({50}));
    EXPECT_FALSE(zip::set_local_offset(lacking, 777));
}

TEST(Zip64Field, AReplacingEntryKeepsTheOldFieldsButNotTheOldZip64Block) {
    // The values 1 and 2 belong to the old entry's data. Kept beside new data they would give
    // wrong sizes, which is why this block must go even when the new entry brings none.
    const std::string old_zip64 = block(1, u64s({1, 2}));
    const std::string new_zip64 = block(1, u64s({3}));
    const std::string junk = "\x01\x02";         // too short for a block
    const std::string runaway = "\x07\x00\xff";  // a block longer than the field
    struct Case {
        const char* what;
        std::string kept, own, want;
    };
    // `kept` is the old entry's extra field and `own` the new one's. In the third row both bring a
    // time block, yet one comes out, followed by the new Zip64 block.
    const Case cases[] = {
        {"no Zip64 blocks", time_block, "", time_block},
        {"the old block goes", time_block + old_zip64 + time_block, "", time_block + time_block},
        {"the new entry's own block comes last", old_zip64 + time_block, time_block + new_zip64,
         time_block + new_zip64},
        {"bytes after the last block stay", old_zip64 + junk, "", junk},
        {"a field that forms no blocks stays as it is", runaway + old_zip64, "",
         runaway + old_zip64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The name has no bearing on these rows, as none holds a Unicode Path block.
        EXPECT_EQ(zip::replacing_extra(c.kept, c.own, "NAME.TXT"), c.want);
    }
}

TEST(UnicodePathField, NamesTheStoredNameByItsCrc) {
    // "LON~I45E.TEX" stands for "Long Name.text": version 1, the CRC-32 of
    // the stored name (zlib's crc32 of those 12 bytes), the UTF-8 name.
    const std::string stored = "LON~I45E.TEX";
    const std::string field = zip::unicode_path_block(stored, "Long Name.text");
    // 4 bytes of id and length, 5 of version and CRC-32, and 14 of name make 23.
    ASSERT_EQ(field.size(), 4u + 5u + 14u);
    // The length byte 0x13 is 19, the 5 + 14 bytes after the head. The explicit 5 is needed
    // because the literal holds a zero byte, where a plain C string would end.
    EXPECT_EQ(field.substr(0, 5), std::string("\x75\x70\x13\x00\x01", 5));
    EXPECT_EQ(zip::get_u32(reinterpret_cast<const uint8_t*>(field.data()) + 5),
              codec::crc32_update(0, reinterpret_cast<const uint8_t*>(stored.data()), stored.size()));
    EXPECT_EQ(field.substr(9), "Long Name.text");
    EXPECT_TRUE(zip::unicode_path_matches(field, 0, stored));
    EXPECT_FALSE(zip::unicode_path_matches(field, 0, "LONGNAME.TEX"));
    std::string version2 = field;
    version2[4] = 2;
    // The CRC-32 still matches here, so the version alone must cause the refusal.
    EXPECT_FALSE(zip::unicode_path_matches(version2, 0, stored));
}

TEST(UnicodePathField, AReplacingEntryNeverKeepsOneThatNoLongerSpeaksForItsName) {
    const std::string name = "CAF\x82.TXT";
    // `valid` and `own_valid` speak for the same stored name but differ in the case of one letter,
    // so the first row can tell which of them was kept.
    const std::string valid = zip::unicode_path_block(name, "café.txt");
    const std::string stale = zip::unicode_path_block("OTHER.TXT", "other.txt");
    const std::string own_valid = zip::unicode_path_block(name, "Café.txt");
    const std::string own_other = zip::unicode_path_block("CAF~ABCD.TXT", "café.txt");
    const std::string new_zip64 = block(1, u64s({3}));
    struct Case {
        const char* what;
        std::string kept, own, want;
    };
    // A block counts only if its CRC-32 fits `name`, whichever entry brings it. The kept entry's
    // fitting block wins over the new one's. The new one's comes in only where the kept field has
    // none that fits, and then stands after the kept blocks and before the new Zip64 block.
    const Case cases[] = {
        {"a field that speaks for the kept name stays", time_block + valid, own_valid,
         time_block + valid},
        {"a stale field goes", stale + time_block, "", time_block},
        {"a stale field goes, the new entry's own for the same name comes",
         time_block + stale, own_valid + new_zip64, time_block + own_valid + new_zip64},
        {"the new entry's field for another name never comes", time_block, own_other,
         time_block},
        {"a kept name without a field takes the new one for it", "", own_valid, own_valid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zip::replacing_extra(c.kept, c.own, name), c.want);
    }
}

TEST(DataDescriptor, ItsLengthTellsItsForm) {
    std::vector<uint8_t> narrow;
    zip::append_u32(narrow, 0xAABBCCDD);
    zip::append_u32(narrow, 100);
    zip::append_u32(narrow, 200);
    std::vector<uint8_t> wide;
    zip::append_u32(wide, 0xAABBCCDD);
    zip::append_u64(wide, 100);
    zip::append_u64(wide, 200);
    // Puts the 4-byte signature in front, turning 12 bytes into 16 and 20 into 24.
    auto signed_form = [](std::vector<uint8_t> bare) {
        std::vector<uint8_t> out;
        zip::append_u32(out, zip::descriptor_signature);
        out.insert(out.end(), bare.begin(), bare.end());
        return out;
    };
    // At 16 bytes the length alone does not settle the form: the first four bytes must be the
    // signature, and here they are the CRC-32.
    std::vector<uint8_t> unsigned16 = narrow;
    zip::append_u32(unsigned16, 0);  // 16 bytes but no signature
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool read;
    };
    const Case cases[] = {
        {"12 bytes, no signature", narrow, true},
        {"16 bytes with its signature", signed_form(narrow), true},
        {"20 bytes, 8-byte sizes", wide, true},
        {"24 bytes, 8-byte sizes with its signature", signed_form(wide), true},
        {"16 bytes without the signature", unsigned16, false},
        {"another length", std::vector<uint8_t>(14, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zip::DataDescriptor d;
        ASSERT_EQ(zip::read_descriptor(c.bytes, d), c.read);
        if (!c.read) continue;
        // The narrow and wide forms hold the same numbers, so one set of checks serves both. The
        // sizes differ from each other so that a swap would show.
        EXPECT_EQ(d.crc32, 0xAABBCCDDu);
        EXPECT_EQ(d.compressed_size, 100u);
        EXPECT_EQ(d.uncompressed_size, 200u);
    }
}

}  // namespace
