// A temporary host directory tree for the host-layer tests, mapped as drive C:
// (and the host root as Z:) and made the current directory.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "dos/drives.h"

class TempTree {
public:
    TempTree() {
        char pattern[] = "/tmp/tw_dos_XXXXXX";
        char* made = mkdtemp(pattern);
        if (made == nullptr) std::abort();
        char real[PATH_MAX];
        root = realpath(made, real) != nullptr ? real : made;
    }
    ~TempTree() {
        // Leave the tree first: a later test, or a program it starts, needs a
        // current directory that exists.
        if (chdir("/tmp") != 0) std::abort();
        std::error_code ignored;
        // Read-only directories left by a test must not keep the tree alive.
        for (auto& entry : std::filesystem::recursive_directory_iterator(root, ignored)) {
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
                chmod(entry.path().c_str(), 0755);
            }
        }
        std::filesystem::remove_all(root, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    std::string path(const std::string& relative) const { return root + "/" + relative; }

    void write(const std::string& relative, const std::string& content) const {
        std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
        std::ofstream out(path(relative), std::ios::binary);
        out << content;
    }
    std::string read(const std::string& relative) const {
        std::ifstream in(path(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& relative) const {
        struct stat info;
        return lstat(path(relative).c_str(), &info) == 0;
    }
    void make_dirs(const std::string& relative) const {
        std::filesystem::create_directories(path(relative));
    }

    // Maps C: to the tree (plus `more` entries) and enters `cwd` in it.
    void mount(const std::string& more = ";Z=/", const std::string& cwd = "") const {
        if (chdir(path(cwd).c_str()) != 0) std::abort();
        if (dos::set_drive_table("C=" + root + more) != 0) std::abort();
    }

    std::string root;
};
