// Test helpers: the standard output device replaced by a capture, and a small
// terminal that replays what the console drew on a terminal.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen.h"
#include "dos/device.h"

// Captures the console's output, as a terminal of the given size or as a pipe
// (terminal false), with a fresh screen model.
class ConsoleCapture : public ::testing::Test {
protected:
    std::string output;

    void use_device(bool terminal, int rows = 25, int columns = 80) {
        output.clear();
        dos::set_stdout_for_test([this](std::string_view bytes) { output.append(bytes); }, terminal,
                                 rows, columns);
        screen_init();
    }
    void SetUp() override { use_device(false); }
    void TearDown() override { dos::set_stdout_for_test({}, false, 25, 80); }
};

// The characters of model row `row`, columns 1 to `columns`, as bytes.
inline std::string model_row(int row, int columns = 80) {
    std::string text;
    for (int column = 1; column <= columns; ++column) {
        text += static_cast<char>(screen_cell(row, column).character);
    }
    return text;
}

// Model row `row` with trailing blanks removed.
inline std::string model_text(int row) {
    std::string text = model_row(row, screen_state().columns);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// Replays cursor positioning (CSI row;col H), colour (CSI ... m, ignored),
// BEL, line feed and UTF-8 text onto a grid of code points. Anything else
// fails the test, so the console is shown to use only these. A line feed on
// the bottom row scrolls the grid: its top row goes to the scrollback.
struct ReplayTerminal {
    int rows, columns;
    std::vector<char32_t> cells;
    std::vector<std::u32string> scrollback;  // oldest first
    int row = 1, column = 1;
    int bells = 0;

    ReplayTerminal(int rows_, int columns_)
        : rows(rows_), columns(columns_), cells(static_cast<std::size_t>(rows_ * columns_), U'?') {}

    char32_t at(int r, int c) const { return cells[static_cast<std::size_t>((r - 1) * columns + c - 1)]; }

    void put(char32_t code) {
        ASSERT_TRUE(row >= 1 && row <= rows && column >= 1 && column <= columns)
            << "writes outside the screen at " << row << "," << column;
        cells[static_cast<std::size_t>((row - 1) * columns + column - 1)] = code;
        // Deferred wrap as a VT terminal: the console always repositions.
        if (column < columns) ++column;
        else column = columns + 1;
    }

    void line_feed() {
        if (row < rows) {
            ++row;
            return;
        }
        const auto width = static_cast<std::size_t>(columns);
        scrollback.emplace_back(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(width));
        cells.erase(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(width));
        cells.insert(cells.end(), width, U' ');
    }

    void feed(const std::string& bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1b) {
                ASSERT_LT(i + 1, bytes.size());
                ASSERT_EQ(bytes[i + 1], '[') << "only CSI sequences are expected";
                std::size_t j = i + 2;
                std::string params;
                while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
                    params += bytes[j++];
                }
                ASSERT_LT(j, bytes.size());
                const char final_byte = bytes[j];
                if (final_byte == 'H') {
                    const auto semi = params.find(';');
                    ASSERT_NE(semi, std::string::npos);
                    row = std::stoi(params.substr(0, semi));
                    column = std::stoi(params.substr(semi + 1));
                } else {
                    ASSERT_EQ(final_byte, 'm') << "unexpected sequence " << params << final_byte;
                }
                i = j + 1;
            } else if (b == 0x07) {
                ++bells;
                ++i;
            } else if (b == '\n') {
                line_feed();
                ++i;
            } else if (b < 0x80) {
                ASSERT_GE(b, 0x20) << "raw control byte " << int(b) << " drawn";
                put(b);
                ++i;
            } else {
                int extra = (b >= 0xE0) ? 2 : 1;
                char32_t code = (b >= 0xE0) ? (b & 0x0F) : (b & 0x1F);
                for (int k = 1; k <= extra; ++k) {
                    code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
                }
                put(code);
                i += static_cast<std::size_t>(extra) + 1;
            }
        }
    }
};
