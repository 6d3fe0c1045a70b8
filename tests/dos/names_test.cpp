#include "dos/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "temp_tree.h"

namespace {

std::map<std::string, std::string> view_map(const std::vector<std::string>& names) {
    std::map<std::string, std::string> out;
    for (auto& entry : dos::view_of_names(names)) out[entry.host_name] = entry.dos_name;
    return out;
}

struct NameCase {
    std::vector<std::string> host_names;
    std::vector<std::string> shown;  // in the order of host_names
};

TEST(DosView, NameCases) {
    const NameCase cases[] = {
        {{"README.TXT"}, {"README.TXT"}},
        {{"readme.txt"}, {"readme.txt"}},                 // case kept
        {{"Makefile"}, {"Makefile"}},                     // no extension
        {{"LongFileName.text"}, {"LONGFI~1.TEX"}},
        {{"archive.tar.gz"}, {"ARCHIV~1.GZ"}},            // last extension
        {{".bashrc"}, {"BASHRC~1"}},
        {{"a b.txt"}, {"AB~1.TXT"}},                      // blank is no valid character
        {{"x+y=z.c"}, {"XYZ~1.C"}},
        {{"NAME."}, {"NAME~1"}},
        {{"a;b|c>d.bat"}, {"ABCD~1.BAT"}},                // nothing that splits a command line
        {{"caf\xc3\xa9.txt"}, {"caf\xc3\xa9.txt"}},       // bytes above 127 are valid
        {{"+++"}, {"~1"}},
        {{"README.TXT", "readme.txt"}, {"README.TXT", "README~1.TXT"}},
        {{"readme.txt", "Readme.txt"}, {"README~1.TXT", "Readme.txt"}},  // "R" sorts first
        {{"longname1.txt", "longname2.txt"}, {"LONGNA~1.TXT", "LONGNA~2.TXT"}},
        // A stored name that looks like an alias keeps it; the alias moves on.
        {{"longname1.txt", "LONGNA~1.TXT"}, {"LONGNA~2.TXT", "LONGNA~1.TXT"}},
        {{"longna~1.txt", "longname1.txt"}, {"longna~1.txt", "LONGNA~2.TXT"}},
    };
    for (const auto& c : cases) {
        auto view = view_map(c.host_names);
        for (std::size_t i = 0; i < c.host_names.size(); ++i) {
            EXPECT_EQ(view[c.host_names[i]], c.shown[i]) << c.host_names[i];
            EXPECT_TRUE(dos::valid_view_name(dos::upper_ascii(view[c.host_names[i]])));
        }
    }
}

TEST(DosView, AliasNumbersShortenTheBase) {
    std::vector<std::string> names;
    for (int i = 0; i < 12; ++i) names.push_back("verylongname" + std::string(1, static_cast<char>('a' + i)) + ".doc");
    auto view = dos::view_of_names(names);
    ASSERT_EQ(view.size(), 12u);
    EXPECT_EQ(view[0].dos_name, "VERYLO~1.DOC");
    EXPECT_EQ(view[8].dos_name, "VERYLO~9.DOC");
    EXPECT_EQ(view[9].dos_name, "VERYL~10.DOC");
    EXPECT_EQ(view[11].dos_name, "VERYL~12.DOC");
}

// The alias lookup of a path takes only the names that compete for an alias;
// it must name the same file as the whole view, also where families of
// different six-character bases share the aliases from ~10 on.
TEST(DosView, AliasLookupAgreesWithTheWholeView) {
    std::vector<std::string> names;
    for (int i = 0; i < 14; ++i) names.push_back("reporta part " + std::to_string(i) + ".document");
    for (int i = 0; i < 12; ++i) names.push_back("reportb part " + std::to_string(i) + ".document");
    for (int i = 0; i < 3; ++i) names.push_back("reporx " + std::to_string(i) + ".doc");
    for (int i = 0; i < 120; ++i) names.push_back("rep " + std::to_string(i) + " x.doc");
    names.push_back("REPORT~3.DOC");   // stored names the aliases pass over
    names.push_back("repor~11.doc");
    names.push_back("report.doc");
    names.push_back("Report.doc");     // a case variant: an alias of its own
    names.push_back("a b.txt");
    names.push_back("a  b.txt");
    int aliases = 0;
    for (const auto& entry : dos::view_of_names(names)) {
        if (entry.dos_name == entry.host_name) continue;
        ++aliases;
        std::string found;
        ASSERT_TRUE(dos::host_name_of_alias(names, entry.dos_name, found)) << entry.dos_name;
        EXPECT_EQ(found, entry.host_name) << entry.dos_name;
        std::string lower = entry.dos_name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_TRUE(dos::host_name_of_alias(names, lower, found));
        EXPECT_EQ(found, entry.host_name) << lower;
    }
    EXPECT_EQ(aliases, 14 + 12 + 3 + 120 + 1 + 2);
    std::string found;
    for (const char* absent : {"REPORT~9.TXT", "REPO~999.DOC", "REPORT~0.DOC", "REPORT~01.DOC", "REPORT.DOC", "X~1"}) {
        EXPECT_FALSE(dos::host_name_of_alias(names, absent, found)) << absent;
    }
}

TEST(DosView, StableWhileTheDirectoryDoesNotChange) {
    std::vector<std::string> names = {"Zeta file.txt", "alpha beta.txt", "alphabetical.txt",
                                      "ALPHA.TXT",     "alpha.txt",      "b.c", "alpha gamma.txt"};
    auto first = view_map(names);
    std::mt19937 shuffle_seed(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(names.begin(), names.end(), shuffle_seed);
        EXPECT_EQ(view_map(names), first);  // the order the host lists them in does not matter
    }
    // Every shown name is distinct without regard to case.
    std::vector<std::string> shown;
    for (auto& [host, dos_name] : first) shown.push_back(dos::upper_ascii(dos_name));
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());

    // The view of a real directory is the same at every reading.
    TempTree tree;
    for (auto& name : names) tree.write(name, "x");
    auto a = dos::view_of_dir(tree.root);
    auto b = dos::view_of_dir(tree.root);
    ASSERT_EQ(a.size(), names.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].host_name, b[i].host_name);
        EXPECT_EQ(a[i].dos_name, b[i].dos_name);
        EXPECT_EQ(first[a[i].host_name], a[i].dos_name);
    }
}

TEST(DosWildcard, DosRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.*", "README.TXT", true},  {"*.*", "MAKEFILE", true},   {"*.*", "a.b", true},
        {"*", "MAKEFILE", true},      {"*", "README.TXT", false},  // "*" has no extension
        {"*.TXT", "readme.txt", true}, {"*.txt", "README.TXT", true}, {"*.TXT", "README.TX", false},
        {"*.TX?", "README.TX", true},  {"?.C", "A.C", true},       {"?.C", "AB.C", false},
        {"A?.C", "A.C", true},         {"R*.*", "README.TXT", true}, {"R*ME.*", "RXYZ.A", true},
        {"FOO.", "FOO", true},         {"FOO.", "FOO.C", false},   {"FOO", "FOO", true},
        {"FOO", "FOOD", false},        {"*.Z*", "A.ZIP", true},    {"*.Z*", "ZIP", false},
        {"LONGFILENAME.TEXT", "LONGFILE.TEX", true},               // cut like DOS does
        {"????????.???", "ABCDEFGH.IJK", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dos::dos_wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

}  // namespace
