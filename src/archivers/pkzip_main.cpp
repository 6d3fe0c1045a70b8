// pkzip.exe: adds files to a ZIP archive.
#include "archivers/pkzip_tool.h"

int main(int argc, char** argv) { return archive::run_pkzip(archive::PkzipVariant::pkzip, argc, argv); }
