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
#include "zipmerge/zip_listing.h"

namespace {

using Names = std::vector<std::string>;

const Names corpus_files{"fields.c", "grammar.lsp", "xargs.1"};

void copy_corpus(const Sandbox& box) {
    for (const std::string& name : corpus_files)
        write_file(box.c + "/" + name,
                   read_file(std::string(TIGHTWRAP_SHARED_DIR) + "/corpus/canterbury/" + name));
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
        std::string source = read_file(std::string(TIGHTWRAP_SHARED_DIR) + "/corpus/canterbury/" + name);
        EXPECT_EQ(read_file(out + "/" + name), source) << tag << " " << name;
    }
}

void expect_sound(const std::string& zip, const std::string& tag) {
    EXPECT_TRUE(unzip_test(zip)) << tag;
    EXPECT_TRUE(sevenzip_test(zip)) << tag;
}

std::vector<ZipEntryInfo> listing(const std::string& zip) {
    dos::set_drive_table("Z=/");
    std::vector<ZipEntryInfo> entries;
    std::string comment;
    EXPECT_EQ(read_zip_listing(("Z:" + zip).c_str(), entries, comment), 0) << zip;
    return entries;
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
        EXPECT_FALSE(exists(box.c + "/trialrun")) << tag;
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
