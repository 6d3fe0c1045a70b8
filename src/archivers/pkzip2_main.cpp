// pkzip2.exe: adds files to a ZIP archive, Deflated.
#include "archivers/pkzip_tool.h"

int main(int argc, char** argv) { return archive::run_pkzip(archive::PkzipVariant::pkzip2, argc, argv); }
