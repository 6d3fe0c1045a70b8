// The optimiser's start. Not built yet: the run ends at once with a notice.
#include "optimiser/optimiser.h"

#include "console/screen.h"
#include "front/fatal.h"

void start_optimiser() {
    print_stdout("Tightwrap: the optimiser is not built yet.\n");
    program_exit(120);
}
