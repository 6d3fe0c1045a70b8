// A checker of our own Shrink streams, independent of the codec: it reads a
// stream, decodes it with a table model of its own, and reports the first
// rule broken that would make the old DOS decoder or another decoder read it
// differently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shrink_rules {

struct Result {
    std::string error;          // empty when every rule holds
    std::vector<uint8_t> bytes; // what the stream decodes to
    int clears = 0;             // partial clears seen
    int max_width = 9;          // widest code width reached
    int table_limit = 0;        // the code the table never reaches, once a clear showed it
    // Codes whose string the table held longer by the byte that follows it,
    // not counting a code right before a clear or one of the longest string:
    // none in a stream that sends the longest match at every step.
    int shorter_codes = 0;
};

// Rules: the first code is a literal and no control code comes before it;
// only the subcodes 1 (grow) and 2 (clear); the width grows only right
// before the code that needs it and never past 13; a clear comes only when
// the table is full, right after a code that the clear keeps (a literal or
// a prefix of a live code); every code is in use or the one being defined;
// no code is ever assigned with a free prefix. The table is full when every
// code below a limit L is in use, L being 512, 1024, 2048, 4096 or 8192 and
// the same at every clear of the stream; no code at or above L is ever
// assigned.
Result check(const std::vector<uint8_t>& stream);

}  // namespace shrink_rules
