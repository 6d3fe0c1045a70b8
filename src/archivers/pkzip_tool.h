// The programs pkzip.exe (Implode, Shrink), pkzip09.exe (Reduce 1-4) and
// pkzip2.exe (Deflate): add files to a ZIP archive. They share this code;
// `Variant` picks the methods, the option words and "version made by".
#pragma once

namespace archive {

enum class PkzipVariant { pkzip, pkzip09, pkzip2 };

// Runs the program on its arguments (argv[1..argc-1]) and returns its exit
// code:
//   0  done;
//   1  a named file exists but cannot be read, or is larger than 4 GiB - 1
//      (a ZIP entry without ZIP64 cannot hold it): nothing is written;
//   2  the ZIP is damaged or spans several disks;
//   3  the ZIP is not a ZIP;
//   12 nothing to add: the list file holds no name, or no named file exists
//      (a missing file is a warning, and the others are added);
//   13 the list file is not found or cannot be read;
//   14 a write failed (a full disk included); the ZIP is as it was;
//   15 the ZIP is read-only;
//   16 a bad or unknown option, no -a, or no ZIP name.
// The ZIP name gets ".ZIP" when its final component has no extension
// (".zip" when that component is all lower case). Every file is checked
// before anything is written; the new archive is written beside the ZIP and
// renamed over it only when complete. A file that its method does not make
// smaller, an empty one included, is stored (method 0, flags 0): its stream
// stops once it reaches the file's size, and the file is read again.
// Each file gets one line on the standard output; on a console its
// percentage counts up in place, elsewhere only the final one is written.
// The ZIP's other entries are copied byte for byte (data descriptors and
// Zip64 fields included; a Zip64 offset moves); the result has a classic end
// record, and one over 4 GiB or 65,535 entries ends with code 1.
int run_pkzip(PkzipVariant variant, int argc, char** argv);

}  // namespace archive
