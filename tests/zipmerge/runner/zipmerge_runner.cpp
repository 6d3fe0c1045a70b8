// Runs merges or listings in one process and prints each result on a line:
//   zipmerge_runner DRIVES merge TARGET NEW OUTPUT MODE [merge ...] [list PATH]
// DRIVES is a drive table in the form of TIGHTWRAP_DRIVES.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/drives.h"
#include "zipmerge/merge.h"
#include "zipmerge/zip_listing.h"

int main(int argc, char** argv) {
    if (argc < 2 || dos::set_drive_table(argv[1]) != 0) return 2;
    for (int i = 2; i < argc;) {
        if (std::strcmp(argv[i], "merge") == 0 && i + 4 < argc) {
            int16_t result = merge_zip(argv[i + 1], argv[i + 2], argv[i + 3],
                                       static_cast<int16_t>(std::atoi(argv[i + 4])));
            std::printf("%d\n", result);
            i += 5;
        } else if (std::strcmp(argv[i], "list") == 0 && i + 1 < argc) {
            std::vector<ZipEntryInfo> entries;
            std::string comment;
            std::printf("%d\n", read_zip_listing(argv[i + 1], entries, comment));
            i += 2;
        } else {
            return 2;
        }
    }
    return 0;
}
