// The program entry: the drive table, the screen, the front end, then the
// optimiser, which ends the program.
#include "console/screen.h"
#include "dos/drives.h"
#include "front/fatal.h"
#include "front/front.h"
#include "front/messages.h"
#include "optimiser/optimiser.h"

int main(int argc, char** argv) {
    int drives_result = dos::init_drives();
    screen_init();
    // Without a drive table no path means anything: end before any name is
    // looked at.
    if (drives_result != 0) fatal_exit(msg::bad_drive_table.text, msg::bad_drive_table.code);
    // A DOS program's command line is CP437; the host passes UTF-8, and a
    // word may name a file by its host name.
    dos::dos_arguments(argc, argv);
    run_front_end(argc, argv);
    start_optimiser();
}
