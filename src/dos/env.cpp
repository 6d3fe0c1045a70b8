// The DOS form of the environment.
//
// PATH: each host entry is made absolute (an empty entry or a relative one
// counts from the host's current directory, as the host shell reads it) and
// written as a DOS path of the drive that holds it; entries that lie in no
// drive are left out. Every other value is the CP437 form of the host's
// UTF-8, a character the code page lacks becoming missing_in_cp437.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/cp437.h"
#include "dos/drives.h"
#include "dos/process.h"

namespace dos {
namespace {

std::string host_current_dir() {
    std::string dir(4096, '\0');
    if (::getcwd(dir.data(), dir.size()) == nullptr) return "";
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

std::string dos_search_path(const std::string& host_value) {
    std::string result;
    std::size_t start = 0;
    while (start <= host_value.size()) {
        std::size_t stop = host_value.find(':', start);
        if (stop == std::string::npos) stop = host_value.size();
        std::string entry = host_value.substr(start, stop - start);
        start = stop + 1;

        if (entry.empty() || entry[0] != '/') {
            std::string cwd = host_current_dir();
            if (cwd.empty()) continue;
            entry = entry.empty() ? cwd : cwd + "/" + entry;
        }
        std::string dos_entry;
        if (dos_path_of_host(entry, dos_entry) != 0) continue;
        if (!result.empty()) result += ';';
        result += dos_entry;
    }
    return result;
}

}  // namespace

bool get_env(const char* name, std::string& value) {
    if (name == nullptr) return false;
    const char* host_value = std::getenv(name);
    if (host_value == nullptr) return false;
    if (std::strcmp(name, "PATH") == 0) {
        value = dos_search_path(host_value);
    } else {
        cp437_of_utf8(host_value, value, missing_in_cp437);
    }
    return true;
}

}  // namespace dos
