// A stand-in for the three archiver programs, for the optimiser's tests. Its
// role comes from the name it is run under (pkzip.exe, pkzip09.exe,
// pkunzip.exe); what it does comes from the environment:
//
//   STANDIN_LOG=path        each run appends "<role> <args...>" as one line
//   STANDIN_LOG_ENDS=1      a pkzip run that ends well appends "end <that line>"
// A pkzip run that writes its archive says so on its output, in two pieces.
//   STANDIN_<METHOD>=what   for pkzip/pkzip09/pkzip2; METHOD is EX, ES, EA4 ... EA1,
//                           and DX for pkzip2 (Deflating)
//   STANDIN_UNZIP=what      for pkunzip
//
// where `what` is a comma-separated list of "NAME=action" or a bare default
// action, NAME being the listed file's DOS name. Actions:
//   <n>        write a one-entry Stored ZIP whose archive comment is n bytes
//              long (so equal n means equal archive sizes for one file)
//   code:<n>   write nothing and exit with n
//   none       write nothing and exit 0
//   bad        write a trial archive that is no ZIP and exit 0
//   two:<n>    write a ZIP of two entries and exit 0
//   term:<n>, int:<n>, hup:<n>   as <n>, then send SIGTERM, SIGINT or SIGHUP
//              to the parent and exit 0
//   sleep:<ms>:<n>  as <n> after sleeping
//   await:<n>  as <n> once the file that STANDIN_RELEASE names exists (at
//              most 30 s later), so a test can look at the screen meanwhile
//   touch:<n>  as <n>, then append a line to the listed file, as if someone
//              changed it after the archiver had read it
// pkunzip with no STANDIN_UNZIP (or "ok") extracts with Info-ZIP unzip.
// STANDIN_METHODS=1 makes each entry name the method of its option (Implode
// for EX, Shrink for ES, Reduce for EA<d>, Deflate for DX) over its stored bytes, so that the
// screen names the method as for a real trial; such a ZIP is not extracted.
// STANDIN_MTIME=<seconds> gives every trial archive that modification time.
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <algorithm>
#include <utility>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dos/drives.h"

namespace {

std::string program_role;

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string action_for(const char* variable, const std::string& name, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return fallback;
    std::string chosen = fallback;
    std::stringstream items(value);
    std::string item;
    bool named = false;
    while (std::getline(items, item, ',')) {
        std::size_t equals = item.find('=');
        if (equals == std::string::npos) {
            if (!named) chosen = item;
        } else if (upper(item.substr(0, equals)) == upper(name)) {
            chosen = item.substr(equals + 1);
            named = true;
        }
    }
    return chosen;
}

void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, unsigned long value) {
    put16(out, static_cast<unsigned>(value & 0xFFFF));
    put16(out, static_cast<unsigned>((value >> 16) & 0xFFFF));
}

struct Member {
    std::string name;
    std::string data;
};

// Entries of stored bytes under `method` (0: Stored), version 10, a fixed
// date; the padding is the archive comment.
std::string make_zip(const std::vector<Member>& members, std::size_t comment_bytes,
                     unsigned method = 0) {
    std::string local, central;
    for (const Member& m : members) {
        unsigned long crc = crc32(0L, reinterpret_cast<const Bytef*>(m.data.data()),
                                  static_cast<uInt>(m.data.size()));
        unsigned long offset = local.size();
        local += "PK\x03\x04";
        put16(local, 10); put16(local, 0); put16(local, method);
        put16(local, 0x6000); put16(local, 0x5194);  // time, date
        put32(local, crc); put32(local, m.data.size()); put32(local, m.data.size());
        put16(local, static_cast<unsigned>(m.name.size())); put16(local, 0);
        local += m.name;
        local += m.data;
        central += "PK\x01\x02";
        put16(central, 10); put16(central, 10); put16(central, 0); put16(central, method);
        put16(central, 0x6000); put16(central, 0x5194);
        put32(central, crc); put32(central, m.data.size()); put32(central, m.data.size());
        put16(central, static_cast<unsigned>(m.name.size()));
        put16(central, 0); put16(central, 0); put16(central, 0); put16(central, 0);
        put32(central, 0x20); put32(central, offset);
        central += m.name;
    }
    std::string out = local;
    out += central;
    out += "PK\x05\x06";
    put16(out, 0); put16(out, 0);
    put16(out, static_cast<unsigned>(members.size())); put16(out, static_cast<unsigned>(members.size()));
    put32(out, central.size()); put32(out, local.size());
    put16(out, static_cast<unsigned>(comment_bytes));
    out += std::string(comment_bytes, 'p');
    return out;
}

void log_run(const std::string& role, int argc, char** argv, const std::string& listed) {
    const char* log = std::getenv("STANDIN_LOG");
    if (log == nullptr) return;
    std::string line = role;
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    if (!listed.empty()) line += " = " + listed;
    // One write per line, so that runs side by side do not mix their lines.
    std::ofstream out(log, std::ios::app);
    out << line + "\n" << std::flush;
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

int run_zip(int argc, char** argv) {
    std::string method = "EX";
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = upper(argv[i]);
        if (arg[0] == '-' || arg[0] == '/') {
            if (arg == "-EX" || arg == "-ES" || arg.rfind("-EA", 0) == 0) method = arg.substr(1);
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (program_role == "pkzip2") method = "DX";
    if (positional.size() != 2 || positional[1][0] != '@') return 16;
    std::ifstream list(positional[1].substr(1), std::ios::binary);
    std::string line;
    std::getline(list, line);
    // The list file must be one line ended by CR LF.
    if (line.empty() || line.back() != '\r') return 17;
    line.pop_back();
    log_run(program_role, argc, argv, line);
    std::string host;
    if (dos::resolve_path(line.c_str(), dos::Lookup::existing, host) != 0) return 12;
    std::ifstream source(host, std::ios::binary);
    std::stringstream content;
    content << source.rdbuf();
    std::string name = line.substr(line.find_last_of("\\/:") + 1);

    std::string variable = "STANDIN_";
    variable += method;
    std::string action = action_for(variable.c_str(), name, "100");
    std::string archive = positional[0];
    archive += ".zip";
    if (action.rfind("code:", 0) == 0) return std::atoi(action.c_str() + 5);
    if (action == "none") return 0;
    if (action == "bad") return write_file(archive, "not a zip") ? 0 : 14;
    if (action.rfind("sleep:", 0) == 0) {
        std::size_t colon = action.find(':', 6);
        usleep(static_cast<useconds_t>(std::atoi(action.c_str() + 6)) * 1000);
        action = action.substr(colon + 1);
    }
    if (action.rfind("await:", 0) == 0) {
        const char* release = std::getenv("STANDIN_RELEASE");
        for (int waited_ms = 0; release != nullptr && waited_ms < 30000 && access(release, F_OK) != 0;
             waited_ms += 10)
            usleep(10 * 1000);
        action = action.substr(6);
    }
    bool touch = false;
    if (action.rfind("touch:", 0) == 0) {
        touch = true;
        action = action.substr(6);
    }
    int parent_signal = 0;
    std::vector<Member> members{{name, content.str()}};
    for (auto [prefix, number] : {std::pair{"term:", SIGTERM}, {"int:", SIGINT}, {"hup:", SIGHUP}}) {
        if (action.rfind(prefix, 0) == 0) {
            parent_signal = number;
            action = action.substr(std::strlen(prefix));
        }
    }
    if (parent_signal == 0 && action.rfind("two:", 0) == 0) {
        members.push_back({"OTHER.TXT", "other"});
        action = action.substr(4);
    }
    unsigned entry_method = 0;
    if (const char* methods = std::getenv("STANDIN_METHODS"); methods != nullptr && *methods == '1')
        entry_method = method == "EX"   ? 6
                       : method == "ES" ? 1
                       : method == "DX" ? 8
                                        : 1 + static_cast<unsigned>(method[2] - '0');
    if (!write_file(archive,
                    make_zip(members, static_cast<std::size_t>(std::atol(action.c_str())), entry_method)))
        return 14;
    if (const char* mtime = std::getenv("STANDIN_MTIME")) {
        struct utimbuf times{};
        times.actime = times.modtime = static_cast<time_t>(std::atol(mtime));
        utime(archive.c_str(), &times);
    }
    std::printf("Creating ZIP: %s\n  Adding: %s", upper(archive).c_str(), name.c_str());
    std::fflush(stdout);
    std::printf("  %s (%s bytes), done.\n", method.c_str(), action.c_str());
    std::fflush(stdout);
    if (touch) std::ofstream(host, std::ios::binary | std::ios::app) << "changed\n";
    if (parent_signal != 0) kill(getppid(), parent_signal);
    if (std::getenv("STANDIN_LOG_ENDS") != nullptr) log_run("end " + program_role, argc, argv, line);
    return 0;
}

int run_unzip(int argc, char** argv) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-' && argv[i][0] != '/') positional.push_back(argv[i]);
    std::string action = action_for("STANDIN_UNZIP", "", "ok");
    if (action.rfind("code:", 0) == 0) return std::atoi(action.c_str() + 5);
    if (positional.empty()) return 16;
    std::string host;
    if (dos::resolve_path(positional[0].c_str(), dos::Lookup::existing, host) != 0) return 9;
    std::string pattern = positional.size() > 1 ? positional[1] : "*.*";
    if (pattern == "*.*") pattern.resize(1);  // Info-ZIP's "*" is every name
    std::string command = "unzip -qq -o -C '" + host + "' '" + pattern + "' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

}  // namespace

int main(int argc, char** argv) {
    dos::init_drives();
    std::string role = argv[0];
    role = role.substr(role.find_last_of('/') + 1);
    program_role = role.substr(0, role.find('.'));
    if (program_role == "pkunzip") {
        log_run(program_role, argc, argv, "");
        return run_unzip(argc, argv);
    }
    return run_zip(argc, argv);
}
