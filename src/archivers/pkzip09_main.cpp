// pkzip09.exe: adds files to a ZIP archive.
#include "archivers/pkzip_tool.h"

int main(int argc, char** argv) { return archive::run_pkzip(archive::PkzipVariant::pkzip09, argc, argv); }
