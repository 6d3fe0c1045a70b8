#include "dos/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Each byte has its own character, and the way back gives the byte: a CP437
// name turned into a host name and back is the same name.
TEST(Cp437, EveryByteRoundTripsThroughUtf8) {
    std::set<char32_t> seen;
    std::string all;
    for (int b = 0; b < 256; ++b) {
        const char32_t code = dos::unicode_of_cp437(static_cast<uint8_t>(b));
        EXPECT_TRUE(seen.insert(code).second) << b;
        uint8_t back = 0;
        ASSERT_TRUE(dos::cp437_of_unicode(code, back)) << b;
        EXPECT_EQ(back, b);
        all += static_cast<char>(b);
    }
    std::string again;
    EXPECT_TRUE(dos::cp437_of_utf8(dos::utf8_of_cp437(all), again, '_'));
    EXPECT_EQ(again, all);
    EXPECT_EQ(dos::utf8_of_cp437("caf\x82"), "café");
    EXPECT_EQ(dos::utf8_of_cp437("\xe1\xfe"), "ß■");  // ß and the square
}

TEST(Cp437, Utf8ThatIsNotAllInTheCodePage) {
    struct Case {
        std::string utf8;
        std::string cp437;  // with '_' for each character or stray byte
        bool whole;
    };
    const Case cases[] = {
        {"résumé", "r\x82sum\x82", true},
        {"€5", "_5", false},                  // €: not in the code page
        {"日本", "__", false},                // one '_' a character
        {"😀!", "_!", false},                  // beyond the BMP
        {"caf\xe9", "caf_", false},           // Latin-1, not UTF-8
        {"\xc0\x80x", "__x", false},          // an overlong NUL
        {"\xed\xa0\x80x", "___x", false},     // a surrogate
        {"\xf4\x90\x80\x80", "____", false},  // above U+10FFFF
        {"\xe6\x97", "__", false},            // cut short
        {"\xc3", "_", false},
        {"\x80\xbf", "__", false},  // stray continuation bytes
        {"", "", true},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(dos::cp437_of_utf8(c.utf8, out, '_'), c.whole) << c.utf8;
        EXPECT_EQ(out, c.cp437) << c.utf8;
    }
}

TEST(Cp437, UpperCaseByDosTable) {
    struct Case {
        uint8_t lower, upper;
    };
    const Case cases[] = {
        {'a', 'A'},    // a A
        {'z', 'Z'},    // z Z
        {'A', 'A'},    // A stays
        {'~', '~'},    // not a letter
        {0x82, 0x90},  // é É
        {0x81, 0x9A},  // ü Ü
        {0x84, 0x8E},  // ä Ä
        {0x86, 0x8F},  // å Å
        {0x87, 0x80},  // ç Ç
        {0x91, 0x92},  // æ Æ
        {0x94, 0x99},  // ö Ö
        {0xA4, 0xA5},  // ñ Ñ
        {0x83, 'A'},   // â: no capital in the code page
        {0x8B, 'I'},   // ï
        {0x98, 'Y'},   // ÿ
        {0xA3, 'U'},   // ú
        {0x90, 0x90},  // É stays
        {0xE0, 0xE0},  // α stays
        {0xE1, 0xE1},  // ß stays
    };
    for (const auto& c : cases) EXPECT_EQ(dos::cp437_upper(c.lower), c.upper) << int(c.lower);
    // Upper case is its own upper case.
    for (int b = 0; b < 256; ++b) {
        const uint8_t upper = dos::cp437_upper(static_cast<uint8_t>(b));
        EXPECT_EQ(dos::cp437_upper(upper), upper) << b;
    }
}

TEST(Cp437, CommandLineWordsBecomeCp437InPlace) {
    std::vector<std::string> words = {"tightwrap", "café.zip", "日.txt", "/B", "bad\xff"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    dos::cp437_arguments(static_cast<int>(words.size()), argv.data());
    EXPECT_STREQ(argv[0], "tightwrap");
    EXPECT_STREQ(argv[1], "caf\x82.zip");
    EXPECT_STREQ(argv[2], "|.txt");  // a character DOS refuses in names
    EXPECT_STREQ(argv[3], "/B");
    EXPECT_STREQ(argv[4], "bad|");
}

}  // namespace
