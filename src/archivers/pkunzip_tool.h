// The program pkunzip.exe: extracts (default), tests (-t) or lists (-v) the
// entries of a ZIP archive.
#pragma once

namespace archive {

// Runs the program on its arguments and returns its exit code:
//   0  done; entries passed over (an existing file without -o, a name cut to
//      that of an earlier entry of the archive, extracted or not, encrypted,
//      another method, a directory entry, over 4 GB, the ZIP itself) are
//      reported on a line that says why;
//   1  an entry failed its CRC or size check: its partial file is removed and
//      the other entries are still done;
//   2  the ZIP is damaged: records that disagree or overlap, or bytes before,
//      between or after its records;
//   3  not a ZIP, or a multi-disk archive (Zip64 fields and records are read);
//   9  the ZIP does not exist or cannot be opened;
//   10 a bad or unknown option, or no ZIP name;
//   11 no entry matches the filespecs;
//   50 a write failed or the drive is (nearly) full: the run stops, the
//      partial file is removed;
//   51 the ZIP ends before its records do.
// Each entry is written to a temporary name in the current directory and
// renamed into place after its check; it gets the entry's date and time (not
// its attributes). The archive's directory is checked whole before anything
// is written.
int run_pkunzip(int argc, char** argv);

}  // namespace archive
