#include "dos/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "alias_collision.h"
#include "dos/cp437.h"
#include "temp_tree.h"

namespace {

std::map<std::string, std::string> view_map(const std::vector<std::string>& names) {
    std::map<std::string, std::string> out;
    for (auto& entry : dos::view_of_names(names)) out[entry.host_name] = entry.dos_name;
    return out;
}

// True when `shown` is `form` with each '#' a hash character (0-9, A-Z).
bool has_form(const std::string& shown, const std::string& form) {
    if (shown.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (form[i] == '#' ? !std::isdigit(static_cast<unsigned char>(shown[i])) &&
                                 !std::isupper(static_cast<unsigned char>(shown[i]))
                           : shown[i] != form[i]) {
            return false;
        }
    }
    return true;
}

struct NameCase {
    std::vector<std::string> host_names;
    std::vector<std::string> shown;  // CP437, in the order of host_names; '#' a hash character
};

TEST(DosView, NameCases) {
    const NameCase cases[] = {
        {{"README.TXT"}, {"README.TXT"}},
        {{"readme.txt"}, {"readme.txt"}},  // case kept
        {{"Makefile"}, {"Makefile"}},      // no extension
        {{"LongFileName.text"}, {"LON~####.TEX"}},
        {{"archive.tar.gz"}, {"ARC~####.GZ"}},  // last extension
        {{".bashrc"}, {"BAS~####"}},
        {{"a b.txt"}, {"AB~####.TXT"}},  // blank is no valid character
        {{"x+y=z.c"}, {"XYZ~####.C"}},
        {{"NAME."}, {"NAM~####"}},
        {{"a;b|c>d.bat"}, {"ABC~####.BAT"}},  // nothing that splits a command line
        {{"+++"}, {"~####"}},
        // Names of code page 437 characters are shown in it, case kept.
        {{"résumé.txt"}, {"r\x82sum\x82.txt"}},
        {{"Ünïcödé.txt"}, {"\232n\213c\224d\202.txt"}},
        {{"Ünïcödés.txt"}, {"\232n\213c\224d\202s.txt"}},  // 8 characters, 12 bytes
        {{"naïve café.txt"}, {"NAI~####.TXT"}},            // ï has no capital in DOS: I
        {{"naïve.txt"}, {"na\x8bve.txt"}},
        {{"âb.txt"}, {"\203b.txt"}},
        // A character outside the code page, or a byte that is not UTF-8: an
        // alias, with "_" standing for it.
        {{"日本語.txt"}, {"___~####.TXT"}},
        {{"€uro.txt"}, {"_UR~####.TXT"}},
        {{"€.txt"}, {"_~####.TXT"}},
        {{"caf\xe9.txt"}, {"CAF~####.TXT"}},
        {{"\xe9t\xe9.txt"}, {"_T_~####.TXT"}},
        {{"a.\xe9"}, {"A~####._"}},
        {{"été.日"}, {"\x90T\x90~####._"}},  // upper case by DOS's table
        // Case twins: the one that sorts first is stored, the other gets its alias.
        {{"README.TXT", "readme.txt"}, {"README.TXT", "REA~####.TXT"}},
        {{"readme.txt", "Readme.txt"}, {"REA~####.TXT", "Readme.txt"}},  // "R" sorts first
        {{"café.txt", "cafÉ.txt"}, {"CAF~####.TXT", "caf\x90.txt"}},
        {{"naïve.txt", "naive.txt"}, {"NAI~####.TXT", "naive.txt"}},  // DOS makes both NAIVE.TXT
    };
    for (const auto& c : cases) {
        auto view = view_map(c.host_names);
        for (std::size_t i = 0; i < c.host_names.size(); ++i) {
            const std::string& shown = view[c.host_names[i]];
            EXPECT_TRUE(has_form(shown, c.shown[i])) << c.host_names[i] << " shown as " << shown;
            EXPECT_TRUE(dos::valid_view_name(dos::cp437_upper(shown))) << shown;
        }
    }
}

// The alias is part of what we write (entry names) and of what a user types:
// it must not change between builds, runs or hosts.
TEST(DosView, AliasesAreFixedTexts) {
    EXPECT_EQ(dos::alias_of("Long Name.text", 0), "LON~I45E.TEX");
    EXPECT_EQ(dos::alias_of("longname1.txt", 0), "LON~H91A.TXT");
    EXPECT_EQ(dos::alias_of("longname1.txt", 1), "LON~J2XE.TXT");
    EXPECT_EQ(dos::alias_of("cp.html", 0), "CP~HZIC.HTM");
    EXPECT_EQ(dos::alias_of("日本語.txt", 0), "___~7AII.TXT");
}

// An alias depends on its own name alone: not on the siblings that sort
// before or after it, nor on how many of its family are there.
TEST(DosView, AnAliasIsTheSameAloneAndAmongSiblings) {
    const std::vector<std::string> names = {"longname2.txt", "Long Tools B", "résumé final.doc",
                                            "€uro.txt"};
    std::vector<std::string> crowd;
    for (int i = 0; i < 500; ++i) {
        crowd.push_back("longname" + std::to_string(i) + "x.txt");
        crowd.push_back("Long Tools " + std::to_string(i));
        crowd.push_back("résumé " + std::to_string(i) + ".doc");
        crowd.push_back("€uro " + std::to_string(i) + ".txt");
    }
    crowd.push_back("longname1.txt");
    crowd.push_back("Long Tools A");
    for (const auto& name : names) {
        std::string alone = view_map({name})[name];
        EXPECT_EQ(alone, dos::alias_of(name, 0));
        std::vector<std::string> with = crowd;
        with.push_back(name);
        EXPECT_EQ(view_map(with)[name], alone) << name;
        EXPECT_EQ(dos::dos_name_among(with, name), alone) << name;
    }
}

TEST(DosView, ACollisionIsSettledByByteOrderAndEveryAliasLeadsBack) {
    auto [first, second] = colliding_names();
    const std::string shared = dos::alias_of(first, 0);
    ASSERT_EQ(dos::alias_of(second, 0), shared);

    auto view = view_map({first, second});
    EXPECT_EQ(view[first], shared);  // the name that sorts first keeps it
    EXPECT_EQ(view[second], dos::alias_of(second, 1));
    std::string found;
    ASSERT_TRUE(dos::host_name_of_alias({first, second}, shared, found));
    EXPECT_EQ(found, first);
    ASSERT_TRUE(dos::host_name_of_alias({second, first}, view[second], found));
    EXPECT_EQ(found, second);
    // The narrow case the rule leaves: once the first goes, the second takes
    // the shared alias back, and its other alias leads nowhere.
    EXPECT_EQ(view_map({second})[second], shared);
    EXPECT_FALSE(dos::host_name_of_alias({second}, view[second], found));

    // A stored name of an alias's form keeps it; the alias moves on.
    std::string lower_alias = shared;
    for (char& c : lower_alias) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    view = view_map({first, lower_alias});
    EXPECT_EQ(view[lower_alias], lower_alias);
    EXPECT_EQ(view[first], dos::alias_of(first, 1));
    EXPECT_FALSE(dos::host_name_of_alias({first, lower_alias}, shared, found))
        << "the stored name is found as stored";
}

// A name shown as stored while its case twin is there keeps its alias: once
// the twin goes (moved into a ZIP, say), the alias the walk found still
// leads to it.
TEST(DosView, TheAliasOfACaseTwinOutlivesTheTwin) {
    auto view = view_map({"README.TXT", "readme.txt"});
    const std::string alias = view["readme.txt"];
    std::string found;
    ASSERT_TRUE(dos::host_name_of_alias({"README.TXT", "readme.txt"}, alias, found));
    EXPECT_EQ(found, "readme.txt");
    ASSERT_TRUE(dos::host_name_of_alias({"readme.txt"}, alias, found));
    EXPECT_EQ(found, "readme.txt");
    EXPECT_EQ(view_map({"readme.txt"})["readme.txt"], "readme.txt");
}

// The alias lookup of a path takes only the alias's family; it must name the
// same file as the whole view, collisions, case twins and stored names of an
// alias's form included.
TEST(DosView, AliasLookupAgreesWithTheWholeView) {
    std::vector<std::string> names;
    for (int i = 0; i < 1500; ++i) names.push_back("collide " + std::to_string(i) + ".txt");
    auto [first, second] = colliding_names();
    for (const auto& name : {first, second}) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    for (int i = 0; i < 120; ++i) names.push_back("rep " + std::to_string(i) + " x.doc");
    for (int i = 0; i < 20; ++i) names.push_back("日本 " + std::to_string(i) + ".txt");
    names.push_back(dos::alias_of("collide 7.txt", 0));  // stored names the aliases pass over
    names.push_back("col~0000.txt");
    names.push_back("report.doc");
    names.push_back("Report.doc");  // a case twin: an alias of its own
    names.push_back("a b.txt");
    names.push_back("a  b.txt");
    int aliases = 0;
    int variants = 0;
    for (const auto& entry : dos::view_of_names(names)) {
        std::string form;
        if (dos::dos_form_of(entry.host_name, form) && form == entry.dos_name) continue;
        ++aliases;
        if (entry.dos_name != dos::alias_of(entry.host_name, 0)) ++variants;
        std::string found;
        ASSERT_TRUE(dos::host_name_of_alias(names, entry.dos_name, found)) << entry.dos_name;
        EXPECT_EQ(found, entry.host_name) << entry.dos_name;
        std::string lower = entry.dos_name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_TRUE(dos::host_name_of_alias(names, lower, found));
        EXPECT_EQ(found, entry.host_name) << lower;
        EXPECT_EQ(dos::dos_name_among(names, entry.host_name), entry.dos_name);
    }
    EXPECT_EQ(aliases, static_cast<int>(names.size()) - 3);  // all but three stored names
    EXPECT_GE(variants, 2) << "the names hold collisions and an alias taken by a stored name";
    std::string found;
    for (const char* absent :
         {"COL~ZZZZ.DOC", "COL~0000.TXT", "REP~12.DOC", "REP~12345.DOC", "REPORT.DOC", "X~1"}) {
        EXPECT_FALSE(dos::host_name_of_alias(names, absent, found)) << absent;
    }
}

TEST(DosView, StableWhileTheDirectoryDoesNotChange) {
    std::vector<std::string> names = {"Zeta file.txt",   "alpha beta.txt", "alphabetical.txt",
                                      "ALPHA.TXT",       "alpha.txt",      "b.c",
                                      "alpha gamma.txt", "café.txt",       "CAFÉ.TXT"};
    auto first = view_map(names);
    std::mt19937 shuffle_seed(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(names.begin(), names.end(), shuffle_seed);
        EXPECT_EQ(view_map(names), first);  // the order the host lists them in does not matter
    }
    // Every shown name is distinct without regard to case.
    std::vector<std::string> shown;
    for (auto& [host, dos_name] : first) shown.push_back(dos::cp437_upper(dos_name));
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

TEST(DosNames, FormsAndCase) {
    std::string form;
    ASSERT_TRUE(dos::dos_form_of("café.txt", form));
    EXPECT_EQ(form, "caf\x82.txt");
    EXPECT_EQ(dos::host_form_of(form), "café.txt");
    EXPECT_FALSE(dos::dos_form_of("caf\xe9.txt", form));
    EXPECT_FALSE(dos::dos_form_of("€", form));
    EXPECT_TRUE(dos::same_without_case("caf\x82.txt", "CAF\x90.TXT"));  // é and É
    EXPECT_TRUE(dos::same_without_case("na\x8bve", "NAIVE"));           // ï has no capital: I
    EXPECT_FALSE(dos::same_without_case("caf\x82.txt", "CAFE.TXT"));    // é is not E
    EXPECT_TRUE(dos::dos_form_matches("Café.Txt", "CAF\x90.TXT"));
    EXPECT_FALSE(dos::dos_form_matches("Café.Txt2", "CAF\x90.TXT"));
    EXPECT_FALSE(dos::dos_form_matches("Caf\xe9.Txt", "CAF_.TXT"));  // no DOS form at all
}

TEST(DosWildcard, DosRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*.*", "README.TXT", true},
        {"*.*", "MAKEFILE", true},
        {"*.*", "a.b", true},
        {"*", "MAKEFILE", true},
        {"*", "README.TXT", false},  // "*" has no extension
        {"*.TXT", "readme.txt", true},
        {"*.txt", "README.TXT", true},
        {"*.TXT", "README.TX", false},
        {"*.TX?", "README.TX", true},
        {"?.C", "A.C", true},
        {"?.C", "AB.C", false},
        {"A?.C", "A.C", true},
        {"R*.*", "README.TXT", true},
        {"R*ME.*", "RXYZ.A", true},
        {"FOO.", "FOO", true},
        {"FOO.", "FOO.C", false},
        {"FOO", "FOO", true},
        {"FOO", "FOOD", false},
        {"*.Z*", "A.ZIP", true},
        {"*.Z*", "ZIP", false},
        {"LONGFILENAME.TEXT", "LONGFILE.TEX", true},  // cut like DOS does
        {"????????.???", "ABCDEFGH.IJK", true},
        {"CAF\x90.*", "caf\x82.txt", true},  // case by DOS's table
        {"CAFE.*", "caf\x82.txt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dos::dos_wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
    }
}

}  // namespace
