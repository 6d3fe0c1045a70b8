// The program pkzip.exe (Implode, Shrink) and pkzip09.exe (Reduce 1-4): adds
// files to a ZIP archive. Both share this code; `Variant` picks the methods,
// the option words and "version made by".
#pragma once

namespace archive {

enum class PkzipVariant { pkzip, pkzip09 };

// Runs the program on its arguments (argv[1..argc-1]) and returns its exit
// code (0 done, 1 bad file, 2/3 damaged or not a ZIP, 12 nothing to add, 13
// ZIP or list file not found, 14 disk full or write failure, 15 read-only
// ZIP, 16 bad option).
int run_pkzip(PkzipVariant variant, int argc, char** argv);

}  // namespace archive
