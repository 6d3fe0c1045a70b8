// Two host names of one alias family whose first-choice aliases meet, found
// by trying: the rare case that the alias rule settles by byte order.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "dos/names.h"

// The pair in byte order: the first keeps the shared alias.
inline std::pair<std::string, std::string> colliding_names() {
    std::map<std::string, std::string> by_alias;
    for (int i = 0;; ++i) {
        std::string name = "collide " + std::to_string(i) + ".txt";
        auto [at, fresh] = by_alias.emplace(dos::alias_of(name, 0), name);
        if (!fresh) return std::minmax(at->second, name);
    }
}
