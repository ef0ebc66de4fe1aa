#pragma once

#include "shell/dispatch.hpp"

namespace corvane::access {
struct ResolvedAccessTable;
}

namespace corvane::shell {

// The dispatch's view of the generated access table: built-in commands are judged by
// its grants, the page's URL opener by the opener's global scope (no scope: nothing
// may be opened). The table must outlive the policy.
AccessPolicy access_policy_from(const access::ResolvedAccessTable& table);

}  // namespace corvane::shell
