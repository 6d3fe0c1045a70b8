// ReZIP preparation: every entry of the ZIP extracted by PKUNZIP into a
// folder where its file is tied to it, whatever its name.
//
// PKUNZIP names a file by the entry's final name component cut to 8.3, and
// of the entries whose names cut alike it extracts the first alone. So the
// entries are taken in rounds: the first round is PKUNZIP on the ZIP itself,
// as ever, into the folder "trialrun" of the run folder; round r (from 2 on)
// is PKUNZIP on an archive of the r-th entries of each such name, made here
// record for record, into "trialrun.r". In every round each name belongs to
// one entry, so each file found is known to be its entry's, and its CRC and
// size are checked against the entry before it is tried.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console/messages.h"
#include "console/screen.h"
#include "dos/cp437.h"
#include "dos/drives.h"
#include "dos/files.h"
#include "dos/names.h"
#include "front/archiver_runner.h"
#include "front/fatal.h"
#include "front/messages.h"
#include "front/paths.h"
#include "front/run_settings.h"
#include "optimiser/optimiser.h"
#include "optimiser/work_files.h"
#include "ziprecords/directory.h"
#include "ziprecords/dos_reader.h"
#include "ziprecords/extra_field.h"
#include "ziprecords/file_crc.h"
#include "ziprecords/name_key.h"
#include "ziprecords/records.h"

namespace {

constexpr std::size_t copy_buffer_bytes = 1 << 20;  // speed only

// A path that gives its drive but a directory relative to that drive's current
// directory, made absolute, so that it still leads to the ZIP from anywhere.
void make_absolute(char* path) {
    if (path[0] == '\0' || path[1] != ':' || path[2] == '\\' || path[2] == '/') return;
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    char current[path_size];
    if (letter < 'A' || letter > 'Z' ||
        dos::get_current_dir(letter - 'A' + 1, current, sizeof current) != 0)
        return;
    const std::string absolute = dos::joined_path(current, path + 2);
    if (absolute.size() >= path_size)
        fatal_exit(msg::zip_path_too_long.text, msg::zip_path_too_long.code);
    std::strcpy(path, absolute.c_str());
}

bool method_extracted(uint16_t method) {
    return method <= zip::method_imploded || method == zip::method_deflated;
}

// Why PKUNZIP passes over an entry, or nullptr when it extracts it.
const char* passed_over_because(const ZipEntryInfo& entry) {
    if (entry.flags & zip::flag_encrypted) return "it is encrypted";
    if (!method_extracted(entry.method)) return "its method cannot be decoded";
    return nullptr;
}

std::string shown_name(const ZipEntryInfo& entry) {
    return zip::dos_form_of_entry_name(entry.name, entry.flags);
}

void keep_entry(const ZipEntryInfo& entry, const char* why) {
    work::entries_kept.push_back(shown_name(entry) + ": kept as it was, " + why + ".");
}

// Writes an archive of the entries `indices` of the ZIP, each copied record
// for record with its local header, data and descriptor, with a central
// directory and end record of its own. The records go through a buffer of
// copy_buffer_bytes, whatever their size. False when it cannot be written.
bool write_round_archive(const std::vector<long>& indices, const std::string& path) {
    zip::DosFileReader reader;
    zip::Directory directory;
    std::string why;
    if (!reader.open(zip_path) || zip::read_directory(reader, directory, why) != zip::ReadResult::ok)
        return false;
    dos::FileHandle file = dos::no_file;
    if (dos::create_file(path.c_str(), file) != 0) return false;
    std::vector<uint8_t> buffer(copy_buffer_bytes);
    uint64_t written = 0;
    bool ok = true;
    auto put = [&](const uint8_t* bytes, std::size_t count) {
        ok = ok && dos::write_file(file, bytes, count) == static_cast<long>(count);
        written += count;
    };
    std::vector<zip::CentralHeader> central;
    for (long index : indices) {
        const zip::Entry& entry = directory.entries[static_cast<std::size_t>(index)];
        zip::CentralHeader header = entry.central;
        ok = ok && zip::set_local_offset(header, written);
        central.push_back(header);
        for (uint64_t done = 0; ok && done < entry.record_size();) {
            const std::size_t piece =
                static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), entry.record_size() - done));
            ok = reader.read_at(entry.local_offset + done, buffer.data(), piece);
            put(buffer.data(), piece);
            done += piece;
        }
    }
    std::vector<uint8_t> tail;
    for (const zip::CentralHeader& header : central) zip::append_record(tail, header);
    zip::EndRecord end;
    end.disk_entries = end.total_entries = static_cast<uint16_t>(central.size());
    end.central_offset = static_cast<uint32_t>(written);
    end.central_size = static_cast<uint32_t>(tail.size());
    ok = ok && written + tail.size() < zip::marker32;
    zip::append_record(tail, end);
    put(tail.data(), tail.size());
    return dos::close_file(file) == 0 && ok;
}

// Runs PKUNZIP on `archive` in the folder `dir`, inside the child window;
// a failure ends the run.
void extract_into(const std::string& dir, const char* archive) {
    if (dos::make_dir(dir.c_str()) != 0 || dos::change_dir(dir.c_str()) != 0)
        work::fatal_work_folder(dir, dos::last_failure_reason());
    work::check_interrupt();
    enter_child_window();
    int code = run_archiver(pkunzip_path, {archive, spec_name_ext});
    work::check_interrupt();
    if (code != 0) fatal_exit(msg::pkunzip_failed, static_cast<int16_t>(code));
    leave_child_window();
    dos::change_dir(start_dir);
}

}  // namespace

void prepare_rezip() {
    if (!dos::file_exists(zip_path)) fatal_exit(msg::zip_missing.text, msg::zip_missing.code);
    make_absolute(zip_path);

    print_highlighted("Doing initialization for Tightwrap reZIPping.\n");
    char root[4];
    std::snprintf(root, sizeof root, "%s\\", start_parts.drive);
    work::make_run_dir(root);
    register_exit_handler(remove_work_dir);

    std::string comment;
    const bool listed = read_zip_listing(zip_path, work::extracted_entries, comment) == 0;
    if (!listed) work::extracted_entries.clear();

    // The entries to try, by the name PKUNZIP gives their files, in rounds.
    std::vector<std::vector<long>> rounds;
    std::vector<std::string> names(work::extracted_entries.size());
    std::map<std::string, std::size_t> taken;  // a name's entries so far
    for (std::size_t i = 0; i < work::extracted_entries.size(); ++i) {
        const ZipEntryInfo& entry = work::extracted_entries[i];
        names[i] = zip::extracted_file_name(entry.name, entry.flags);
        if (names[i].empty() || !dos::dos_wildcard_match(spec_name_ext, names[i])) continue;
        // Its place among the entries of its name counts every entry of the
        // name, extracted or not, as PKUNZIP counts them.
        const std::size_t round = taken[dos::cp437_upper(names[i])]++;
        if (const char* why = passed_over_because(entry)) {
            keep_entry(entry, why);
            continue;
        }
        // An entry named like the ZIP itself stays in the ZIP as it is.
        if (work::equal_ignoring_case(names[i].c_str(), zip_name_ext)) continue;
        if (rounds.size() <= round) rounds.resize(round + 1);
        rounds[round].push_back(static_cast<long>(i));
    }

    // The first round is the ZIP itself, also when it holds nothing to try,
    // so that PKUNZIP tells what it finds wrong with an archive.
    std::vector<std::string> dirs;
    for (std::size_t r = 0; r < std::max<std::size_t>(rounds.size(), 1); ++r) {
        const std::string name = r == 0 ? std::string(work::extraction_dir_name)
                                        : std::string(work::extraction_dir_name) + "." +
                                              std::to_string(r + 1);
        const std::string dir = dos::joined_path(work::run_dir, name);
        if (r == 0) {
            extract_into(dir, zip_path);
        } else {
            const std::string archive =
                dos::joined_path(work::run_dir, "round" + std::to_string(r + 1) + ".zip");
            if (!write_round_archive(rounds[r], archive))
                work::fatal_because(archive, msg::work_file_write_failed);
            extract_into(dir, archive.c_str());
            dos::delete_file(archive.c_str());
        }
        dirs.push_back(dir + "\\");
    }
    if (!listed) {
        fatal_exit(msg::rezip_not_mergeable, static_cast<int16_t>(msg::merge_code_base + 6));
    }

    for (std::size_t r = 0; r < rounds.size(); ++r) {
        for (long index : rounds[r]) {
            const ZipEntryInfo& entry = work::extracted_entries[static_cast<std::size_t>(index)];
            const std::string& name = names[static_cast<std::size_t>(index)];
            const std::string path = dirs[r] + name;
            uint32_t crc = 0;
            uint64_t size = 0;
            if (!dos::file_exists(path.c_str())) {
                keep_entry(entry, "PKUNZIP did not extract it");
            } else if (zip::crc32_of_file(path.c_str(), crc, size) != 0 || crc != entry.crc32 ||
                       size != entry.uncompressed_size) {
                keep_entry(entry, "its extracted bytes do not match its CRC");
            } else {
                work::extracted_files.push_back({name, dirs[r], index});
            }
        }
    }
    std::sort(work::extracted_files.begin(), work::extracted_files.end(),
              [](const work::ExtractedFile& a, const work::ExtractedFile& b) {
                  return a.entry_index < b.entry_index;
              });
    run_settings.move_files = -1;
}
