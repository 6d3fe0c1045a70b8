// Placing into an existing ZIP that must not go ahead: a merge that finds no
// room (result 3, status 153), and a merged archive whose new entry is not the
// best trial (the check before the replace, status 158). The ZIP stays as it
// was and the work files go. Run in a child of this process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "console/screen.h"
#include "dos/drives.h"
#include "front/fatal.h"
#include "front/paths.h"
#include "front/run_settings.h"
#include "harness.h"
#include "optimiser/optimiser.h"
#include "optimiser/work_files.h"
#include "zipmerge/merge.h"

namespace {

int no_free_space(int, dos::DiskFree& out) {
    out = dos::DiskFree{0, 8, 512};
    return 0;
}

struct Case;
void PrintTo(const Case& test, std::ostream* out);

struct Case {
    const char* label;
    bool no_room;
    bool other_trial;  // the best trial's entry as recorded differs from the archive's
    int status;
};

void PrintTo(const Case& test, std::ostream* out) { *out << test.label; }

class MergeRefused : public ::testing::TestWithParam<Case> {};

TEST_P(MergeRefused, EndsWithItsCodeAndKeepsTheZip) {
    const Case& test = GetParam();
    Sandbox box;
    write_file(box.c + "/A.TXT", "alpha\n");
    write_file(box.c + "/B.TXT", "bravo\n");
    ASSERT_EQ(shell("cd '" + box.c + "' && zip -q -0 -X OLD.ZIP B.TXT && mkdir RUN && zip -q -0 -X RUN/champion.zip A.TXT"), 0);
    const std::string old_zip = read_file(box.c + "/OLD.ZIP");

    auto place = [&] {
        if (chdir(box.c.c_str()) != 0) _exit(99);
        dos::set_drive_table(box.drives());
        screen_init();
        std::strcpy(zip_path, "C:\\OLD.ZIP");
        std::strcpy(zip_parts.drive, "C:");
        std::strcpy(zip_parts.dir, "\\");
        std::strcpy(start_parts.drive, "C:");
        std::strcpy(work::champion_path, "C:\\RUN\\champion.zip");
        run_settings = RunSettings{};
        if (!work::read_one_entry(work::champion_path, work::champion_entry)) _exit(98);
        if (test.other_trial) work::champion_entry.crc32 ^= 1;
        if (test.no_room) set_disk_free_query(no_free_space);
        register_exit_handler(cleanup_work_files);
        place_result("C:\\A.TXT", -1);
        _exit(0);
    };
    EXPECT_EXIT(place(), ::testing::ExitedWithCode(test.status), "");
    EXPECT_EQ(read_file(box.c + "/OLD.ZIP"), old_zip);
    // Nothing but the ZIP, the sources and the best trial, which the run
    // folder's handler removes, is left.
    EXPECT_EQ(list_dir(box.c), (std::vector<std::string>{"A.TXT", "B.TXT", "OLD.ZIP", "RUN"}));
}

INSTANTIATE_TEST_SUITE_P(Placing, MergeRefused,
                         ::testing::Values(Case{"NoRoom", true, false, 153},
                                           Case{"NewEntryNotTheBestTrial", false, true, 158}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace
