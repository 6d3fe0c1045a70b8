// The message tables of the archiver programs: each program lists every
// message it shows with the exit code it ends with (0 for a line that reports
// and goes on), and prints them the same way.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

template <typename Msg>
struct MessageRow {
    Msg msg;
    int code;
    const char* text;  // a format with up to two %s
};

// The row of `msg`; the first row (the usage) when the table lacks it.
template <typename Msg, std::size_t N>
const MessageRow<Msg>& row_of(const MessageRow<Msg> (&table)[N], Msg msg) {
    for (const MessageRow<Msg>& row : table) {
        if (row.msg == msg) return row;
    }
    return table[0];
}

// Writes a row's text with its two arguments and a line end on `stream`,
// after what the standard output holds, so the two stay in order.
void print_message(std::FILE* stream, const char* text, const std::string& a,
                   const std::string& b);
