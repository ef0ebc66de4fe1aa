#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api_client/records.hpp"

namespace corvane::poller {

// The edge that stands for this computer: among the edges named `wanted_name`
// (exact bytes), the one with the greatest id, the last of equals; when none bears
// the name, the edge with the greatest id of all. nullptr for an empty list.
const api::Edge* pick_edge(const std::vector<api::Edge>& edges, std::string_view wanted_name);

// The picked edge as the debug log shows it: None, or Some((id, "name", online)).
std::string fmt_picked_edge(const api::Edge* edge);

}  // namespace corvane::poller
