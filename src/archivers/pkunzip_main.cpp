// pkunzip.exe: extracts, tests or lists the entries of a ZIP archive.
#include "archivers/pkunzip_tool.h"

int main(int argc, char** argv) { return archive::run_pkunzip(argc, argv); }
