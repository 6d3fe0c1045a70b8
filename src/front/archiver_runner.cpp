// Running an archiver program with its output in the current text window, or
// started beside others.
#include "front/archiver_runner.h"

#include <cstring>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "dos/process.h"
#include "front/paths.h"

int build_command_tail(std::initializer_list<const char*> args, char* out, std::size_t out_size) {
    std::string tail;
    for (const char* arg : args) {
        tail += ' ';
        if (arg != nullptr) tail += arg;
    }
    if (tail.size() > dos::max_command_tail || tail.size() >= out_size) {
        if (out_size > 0) out[0] = '\0';
        return -1;
    }
    std::memcpy(out, tail.c_str(), tail.size() + 1);
    return 0;
}

int run_archiver(const char* program_path, std::initializer_list<const char*> args) {
    char tail[dos::max_command_tail + 1];
    if (build_command_tail(args, tail, sizeof tail) != 0) return -1;
    // A program found on the PATH runs only while its path leads to the file
    // found there.
    return dos::run_program(
        program_path, tail, [](std::string_view bytes) { write_child_output(bytes); },
        found_program_identity(program_path));
}

int start_archiver(const char* program_path, std::initializer_list<const char*> args,
                   const char* dir, dos::ChildRun& child, const dos::OutputSink& reason_sink) {
    char tail[dos::max_command_tail + 1];
    if (build_command_tail(args, tail, sizeof tail) != 0) {
        // As run_archiver: refused before anything runs, with nothing shown.
        child = dos::ChildRun{};
        child.ended = true;
        return -1;
    }
    return dos::start_program(program_path, tail, dir, child, reason_sink,
                              found_program_identity(program_path));
}
