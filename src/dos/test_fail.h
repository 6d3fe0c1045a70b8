// The failure hook for tests: TIGHTWRAP_TEST_FAIL="op=N[,op=N...]" makes the
// Nth call in this process of an operation fail as if the host had refused
// it. The variable is read once, at the first call of any operation.
#pragma once

namespace dos {

enum class HostOp { rename, replace, write, create, remove, read, seek };

// Counts one call of `op`; true when this call is to fail.
bool host_refuses(HostOp op);

}  // namespace dos
