#pragma once

#include <string>
#include <string_view>

namespace corvane::access {

// The label of the program's only window. The shell and the handlers find the popup
// by it, and the access table grants the page's permissions to it.
inline constexpr std::string_view POPUP_WINDOW_LABEL = "popup";

// Whether the calling page is one the shell serves itself from the compiled-in
// assets (origin corvane://localhost) or any other address.
enum class PageKind {
  Local,   // served by the shell itself from the compiled-in assets
  Remote,  // any other address loaded into a web view
};

// Where a page call comes from, as the shell saw it when the call arrived. It owns
// its texts, so a call that runs as a task can take it along. A site nobody filled
// in counts as a remote page: it is refused rather than trusted.
struct CallSite {
  std::string window_label;
  std::string webview_label;
  PageKind page = PageKind::Remote;
  std::string page_url;  // the page's address; the access table consults it for remote pages only
};

}  // namespace corvane::access
