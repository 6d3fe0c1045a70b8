// A merge that finds no room (result 3) ends with status 153 and the merge
// message; the ZIP stays as it was and the work files go. Run in a child of
// this process with the merge's free-space question answered "none".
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

TEST(MergeSpace, NoRoomEndsWith153AndKeepsTheZip) {
    Sandbox box;
    write_file(box.c + "/A.TXT", "alpha\n");
    write_file(box.c + "/B.TXT", "bravo\n");
    ASSERT_EQ(shell("cd '" + box.c + "' && zip -q -0 -X OLD.ZIP B.TXT && zip -q -0 -X champion.zip A.TXT"), 0);
    const std::string old_zip = read_file(box.c + "/OLD.ZIP");

    auto place = [&] {
        if (chdir(box.c.c_str()) != 0) _exit(99);
        dos::set_drive_table(box.drives());
        screen_init();
        std::strcpy(zip_path, "C:\\OLD.ZIP");
        std::strcpy(merged_path, "C:\\combined.zip");
        std::strcpy(zip_parts.drive, "C:");
        std::strcpy(start_parts.drive, "C:");
        run_settings = RunSettings{};
        work::made_champion = true;
        if (!work::read_one_entry("champion.zip", work::champion_entry)) _exit(98);
        set_disk_free_query(no_free_space);
        register_exit_handler(cleanup_work_files);
        place_result("A.TXT");
        _exit(0);
    };
    EXPECT_EXIT(place(), ::testing::ExitedWithCode(153), "");
    EXPECT_EQ(read_file(box.c + "/OLD.ZIP"), old_zip);
    EXPECT_FALSE(exists(box.c + "/champion.zip"));
    EXPECT_FALSE(exists(box.c + "/combined.zip"));
}

}  // namespace
