// The whole job with the real archivers on a few corpus files: /B and /B /D
// runs, then ReZIP of the result and of an archive made by Info-ZIP. Every
// archive is checked by Info-ZIP and 7-Zip, and every entry is extracted by
// pkunzip.exe (it reads the Reduce entries too) and compared with its source.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos/drives.h"
#include "harness.h"
#include "testdata.h"
#include "zipmerge/zip_listing.h"

namespace {

using Names = std::vector<std::string>;

const Names corpus_files{"fields.c", "grammar.lsp", "xargs.1"};

void copy_corpus(const Sandbox& box) {
    for (const std::string& name : corpus_files)
        write_file(box.c + "/" + name, read_file(testdata::file("corpus/canterbury/" + name)));
}

// pkunzip.exe extracts into a fresh folder; every entry must equal its source.
void expect_entries_match_sources(const Sandbox& box, const std::string& zip, const std::string& tag) {
    std::string out = box.root + "/extract-" + tag;
    ASSERT_EQ(shell("rm -rf '" + out + "' && mkdir '" + out + "'"), 0);
    ASSERT_EQ(shell("cd '" + out + "' && TIGHTWRAP_DRIVES='Z=/;C=" + out + "' '" + box.bin +
                    "/pkunzip.exe' 'Z:" + zip + "' >/dev/null"),
              0)
        << tag;
    for (const std::string& name : corpus_files) {
        std::string source = read_file(testdata::file("corpus/canterbury/" + name));
        EXPECT_EQ(read_file(out + "/" + name), source) << tag << " " << name;
    }
}

void expect_sound(const std::string& zip, const std::string& tag) {
    EXPECT_TRUE(unzip_test(zip)) << tag;
    EXPECT_TRUE(sevenzip_test(zip)) << tag;
}

TEST(EndToEnd, BothPkzipsThenRezipOfTheResult) {
    for (const std::vector<std::string>& options : {std::vector<std::string>{"/B"}, {"/B", "/D"}}) {
        const std::string tag = options.size() == 1 ? "B" : "BD";
        Sandbox box;
        box.use_real_archivers();
        copy_corpus(box);
        std::vector<std::string> args{"OUT.ZIP"};
        args.insert(args.end(), options.begin(), options.end());
        RunResult run = box.run(args);
        ASSERT_EQ(run.status, 0) << tag << "\n" << run.output;
        const std::string zip = box.c + "/OUT.ZIP";
        expect_sound(zip, tag);
        expect_entries_match_sources(box, zip, tag);
        Names names = zip_names(zip);
        ASSERT_EQ(names.size(), corpus_files.size()) << tag;

        args.push_back("/R");
        RunResult rezip = box.run(args);
        ASSERT_EQ(rezip.status, 0) << tag << "\n" << rezip.output;
        EXPECT_NE(rezip.output.find("C:\\OUT.ZIP reZIPped."), std::string::npos) << tag;
        expect_sound(zip, tag + " rezip");
        expect_entries_match_sources(box, zip, tag + "-rezip");
        EXPECT_EQ(zip_names(zip), names) << tag;
        EXPECT_EQ(list_dir(box.c).size(), names.size() + 1) << tag << ": work files left";
    }
}

// Files that no method makes smaller: every trial stores them and yields
// the size of a stored archive, so by the tie rule Shrinking keeps its place
// and Reducing level 4 ends the ladder; the plain log has one clean line per
// trial, with the final figure alone, and its rows and summary say Storing,
// as the entry is.
TEST(EndToEnd, WhatNoMethodMakesSmallerGoesInStored) {
    Sandbox box;
    box.use_real_archivers();
    std::string noise(30000, '\0');
    uint32_t state = 7;
    for (char& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 23);
    }
    write_file(box.c + "/NOISE.DAT", noise);
    const std::string fields_c = testdata::file("corpus/canterbury/fields.c");
    ASSERT_EQ(shell("gzip -9 -c '" + fields_c + "' > '" + box.c + "/FIELDS.GZ'"), 0);
    write_file(box.c + "/EMPTY.TXT", "");
    write_file(box.c + "/FIELDS.C", read_file(fields_c));
    RunResult run = box.run({"OUT.ZIP", "/B"});
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string zip = box.c + "/OUT.ZIP";
    expect_sound(zip, "stored");

    for (const std::string name : {"NOISE.DAT", "FIELDS.GZ", "EMPTY.TXT"}) {
        SCOPED_TRACE(name);
        const std::size_t bytes = read_file(box.c + "/" + name).size();
        // Local and central header, the name twice, the end record.
        const std::string stored_size = std::to_string(30 + 46 + 22 + 2 * name.size() + bytes);
        const std::string line = "  Adding: " + name + "  Storing (0%), done.\n";
        const std::size_t trials_at = run.output.find("Tightwrap-ping: " + name);
        ASSERT_NE(trials_at, std::string::npos) << run.output;
        const std::string trials =
            run.output.substr(trials_at, run.output.find("Tightwrap-ping " + name) - trials_at);
        EXPECT_EQ(trials, "Tightwrap-ping: " + name +
                              "\n         Trying: Imploding\nCreating ZIP: TRIALRUN.ZIP\n" + line +
                              "  " + stored_size + " bytes yielded by Storing\n" +
                              "         Trying: Shrinking\nCreating ZIP: TRIALRUN.ZIP\n" + line +
                              "  " + stored_size + " bytes yielded by Storing\n" +
                              "         Trying: Reducing level 4\nCreating ZIP: TRIALRUN.ZIP\n" +
                              line + "  " + stored_size + " bytes yielded by Storing\n  ");
        EXPECT_NE(run.output.find("* " + stored_size + " bytes yielded by Storing"),
                  std::string::npos);
        EXPECT_NE(run.output.find("Tightwrap-ping " + name + " using Storing"),
                  std::string::npos);
    }
    EXPECT_NE(run.output.find("  Adding: FIELDS.C  Imploding ("), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("(("), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\b'), std::string::npos) << run.output;
    for (const ZipEntryInfo& entry : listing(zip)) {
        EXPECT_EQ(entry.method == 0, entry.name != "FIELDS.C") << entry.name;
    }
}

TEST(EndToEnd, RezipOfAnInfoZipArchiveKeepsOrderNamesCommentsAndExtras) {
    Sandbox box;
    box.use_real_archivers();
    copy_corpus(box);
    ASSERT_EQ(shell("cd '" + box.c + "' && zip -q -9 ARC.ZIP xargs.1 fields.c grammar.lsp && "
                    "zipnote ARC.ZIP | sed '1a a comment on xargs.1' | zipnote -w ARC.ZIP"),
              0);
    for (const std::string& name : corpus_files) unlink((box.c + "/" + name).c_str());
    const std::string zip = box.c + "/ARC.ZIP";
    std::vector<ZipEntryInfo> before = listing(zip);
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(before[0].comment, "a comment on xargs.1");
    ASSERT_FALSE(before[1].extra.empty());  // Info-ZIP's time and owner fields

    RunResult run = box.run({"ARC.ZIP", "/R", "/B"});
    ASSERT_EQ(run.status, 0) << run.output;
    expect_sound(zip, "rezip");
    expect_entries_match_sources(box, zip, "rezip");
    std::vector<ZipEntryInfo> after = listing(zip);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].extra, before[i].extra) << before[i].name;
        EXPECT_EQ(after[i].comment, before[i].comment) << before[i].name;
        EXPECT_EQ(after[i].crc32, before[i].crc32) << before[i].name;
        EXPECT_NE(after[i].method, 8) << before[i].name;  // re-compressed by our archivers
    }
    EXPECT_EQ(list_dir(box.c), Names{"ARC.ZIP"});
}

}  // namespace
