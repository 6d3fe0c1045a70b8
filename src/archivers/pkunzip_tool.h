// The program pkunzip.exe: extracts (default), tests (-t) or lists (-v) the
// entries of a ZIP archive.
#pragma once

namespace archive {

// Runs the program on its arguments and returns its exit code (0 done, 1 an
// entry failed its CRC or size check, 2/3 damaged or not a ZIP, 9 the ZIP does
// not exist, 10 bad option, 11 no entry matches, 50 disk full or write
// failure, 51 unexpected end of the ZIP).
int run_pkunzip(int argc, char** argv);

}  // namespace archive
