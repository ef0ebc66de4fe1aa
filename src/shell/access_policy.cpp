/*
 * Turns the resolved access table into the dispatch's two checks. Both closures capture the table
 * by reference and consult it on every call.
 */
#include "shell/access_policy.hpp"

#include "access/access_table.hpp"

namespace corvane::shell {

AccessPolicy access_policy_from(const access::ResolvedAccessTable& table) {
  AccessPolicy policy;
  policy.refuse_builtin = [&table](std::string_view command,
                                   const access::CallSite& site) -> std::optional<std::string> {
    auto judged = table.judge(command, site);
    if (judged) return std::nullopt;
    return judged.error().text();
  };
  policy.opener_allows = [&table](std::string_view url) {
    // With no opener scope in the table, every URL is refused.
    const auto* scope = table.global_scope("opener");
    return scope != nullptr && access::opener_scope_allows(*scope, url);
  };
  return policy;
}

}  // namespace corvane::shell
