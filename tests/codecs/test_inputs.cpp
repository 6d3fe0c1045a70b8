/*
 * Makes repeatable inputs from seeded generators, and serves bytes through a source whose read
 * position decides when it ends or fails.
 */
#include "test_inputs.h"

#include <algorithm>
#include <random>
#include <string>

namespace codec_test {

std::vector<uint8_t> random_bytes(std::size_t size, unsigned seed, int alphabet) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(size);
    for (auto& x : b) x = static_cast<uint8_t>(rng() % static_cast<unsigned>(alphabet));
    return b;
}

std::vector<uint8_t> words(std::size_t size) {
    static const char* vocabulary[] = {"the ", "tightwrap ", "archive ", "of ", "DOS ", "and ", "shrink ",
                                       "reduce\n", "a ", "file ", "PKZIP ", "codes ", "table ", "clear. "};
    std::mt19937 rng(7);
    std::vector<uint8_t> b;
    while (b.size() < size) {
        const char* w = vocabulary[rng() % 14];
        b.insert(b.end(), w, w + std::char_traits<char>::length(w));
    }
    // The last word may run past the size, so it is cut there.
    b.resize(size);
    return b;
}

long FailingSource::read(uint8_t* buffer, std::size_t size) {
    if (position_ >= fail_at_) return -1;
    // A read stops short at fail_at_ and the next one fails: with fail_at_ 10, longer data and
    // requests of 8, the results are 8, 2, -1.
    std::size_t n = std::min({size, data_.size() - position_, fail_at_ - position_});
    std::copy_n(data_.begin() + static_cast<long>(position_), n, buffer);
    position_ += n;
    return static_cast<long>(n);
}

bool FailingSource::rewind() {
    if (!can_rewind_) return false;
    position_ = 0;
    return true;
}

}  // namespace codec_test
