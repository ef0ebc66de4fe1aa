#include "shell/access_policy.hpp"

#include "context/access_table.hpp"

namespace corvane::shell {
namespace {

context::CallSite to_context_site(const CallSite& site) {
  context::CallSite out;
  out.window_label = site.window_label;
  out.webview_label = site.webview_label;
  out.page = site.page == PageKind::Local ? context::PageKind::Local : context::PageKind::Remote;
  out.page_url = site.page_url;
  return out;
}

}  // namespace

AccessPolicy access_policy_from(const context::ResolvedAccessTable& table) {
  AccessPolicy policy;
  policy.refuse_builtin = [&table](std::string_view command, const CallSite& site) -> std::optional<std::string> {
    auto judged = table.judge(command, to_context_site(site));
    if (judged) return std::nullopt;
    return judged.error().text();
  };
  policy.opener_allows = [&table](std::string_view url) {
    const auto* scope = table.global_scope("opener");
    return scope != nullptr && context::opener_scope_allows(*scope, url);
  };
  return policy;
}

}  // namespace corvane::shell
