/*
 * Prints one message line; a text with fewer than two %s ignores the surplus arguments.
 */
#include "archivers/messages.h"

void print_message(std::FILE* stream, const char* text, const std::string& a,
                   const std::string& b) {
    std::fflush(stdout);
    std::fprintf(stream, text, a.c_str(), b.c_str());
    std::fputc('\n', stream);
    std::fflush(stream);
}
