/*
 * Picks, from an environment variable, the calls of each host operation that are to fail.
 * read_plan turns the text into one set of call numbers per operation. host_refuses builds that
 * plan once, then counts each call and looks the new count up in the set.
 */
#include "dos/test_fail.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace dos {

namespace {

// Must match the number of HostOp values, which index the arrays unchecked.
constexpr std::size_t op_count = 7;
// The names of the operations in the variable, in the order of HostOp.
constexpr std::array<std::string_view, op_count> op_names = {"rename", "replace", "write", "create",
                                                             "delete", "read",    "seek"};

struct FailPlan {
    std::array<std::set<unsigned long>, op_count> fail_at;
    std::array<unsigned long, op_count> calls{};
};

// Parses "op=N,op=N"; entries that name no operation or no positive number
// are passed over.
FailPlan read_plan() {
    FailPlan plan;
    const char* text = std::getenv("TIGHTWRAP_TEST_FAIL");
    if (text == nullptr) return plan;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        auto equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view op = item.substr(0, equals);
        std::string number(item.substr(equals + 1));
        char* end = nullptr;
        unsigned long n = std::strtoul(number.c_str(), &end, 10);
        // The whole text after the equals sign must parse: "3x" leaves end at the x and is passed
        // over.
        if (number.empty() || *end != '\0' || n == 0) continue;
        for (std::size_t i = 0; i < op_count; ++i) {
            // Entries add up: "write=2,write=5" fails the second and fifth writes.
            if (op == op_names[i]) plan.fail_at[i].insert(n);
        }
    }
    return plan;
}

}  // namespace

bool host_refuses(HostOp op) {
    static FailPlan plan = read_plan();
    static std::mutex guard;
    // Keeps counting and lookup one step, so no two threads get the same call number.
    std::lock_guard<std::mutex> lock(guard);
    auto i = static_cast<std::size_t>(op);
    ++plan.calls[i];
    return plan.fail_at[i].count(plan.calls[i]) != 0;
}

}  // namespace dos
