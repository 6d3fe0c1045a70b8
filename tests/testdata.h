// The corpus and fixtures the tests read, in testdata/ of the source tree.
// Each call checks what it names and throws when it is not there or holds
// no bytes, which fails the test with the path in its message: a test that
// went on with an empty input would compare or divide by a size of zero.
#pragma once

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace testdata {

namespace detail {

inline std::string checked_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw std::runtime_error("test data missing: " + path.string());
    if (std::filesystem::file_size(path, error) == 0 || error)
        throw std::runtime_error("test data empty: " + path.string());
    return path.string();
}

}  // namespace detail

// The host path of testdata/<relative>, a file that holds bytes.
inline std::string file(const std::string& relative) {
    return detail::checked_file(std::filesystem::path(TIGHTWRAP_TESTDATA_DIR) / relative);
}

// The host paths of the files in the folder testdata/<relative>, sorted by
// name: at least one, and each holds bytes.
inline std::vector<std::string> files_in(const std::string& relative) {
    const std::filesystem::path folder = std::filesystem::path(TIGHTWRAP_TESTDATA_DIR) / relative;
    std::error_code error;
    std::vector<std::string> paths;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error))
        if (!it->is_directory()) paths.push_back(detail::checked_file(it->path()));
    if (error || paths.empty())
        throw std::runtime_error("test data missing: no files in " + folder.string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace testdata
