/*
 * Chooses one edge from a listed set and renders the choice for the debug log. Both lookups share
 * greatest_id, one pass that keeps a pointer into the caller's vector, so a result stays valid
 * only while that vector is alive and unchanged.
 */
#include "status_poller/pick_edge.hpp"

#include <fmt/format.h>

#include "json/debug_quote.hpp"

namespace corvane::poller {

namespace {

// Returns nullptr when no edge passes accept, which includes an empty vector.
template <class Accept>
const api::Edge* greatest_id(const std::vector<api::Edge>& edges, Accept&& accept) {
  const api::Edge* best = nullptr;
  for (const api::Edge& edge : edges) {
    // ">=" so that the later of equal ids wins.
    if (accept(edge) && (best == nullptr || edge.id >= best->id)) best = &edge;
  }
  return best;
}

}  // namespace

const api::Edge* pick_edge(const std::vector<api::Edge>& edges, std::string_view wanted_name) {
  if (const api::Edge* named = greatest_id(edges, [&](const api::Edge& e) { return e.name == wanted_name; })) {
    return named;
  }
  // Reached only when no name matches, and still nullptr for an empty list.
  return greatest_id(edges, [](const api::Edge&) { return true; });
}

std::string fmt_picked_edge(const api::Edge* edge) {
  if (edge == nullptr) return "None";
  return fmt::format("Some(({}, {}, {}))", edge->id, json::debug_quote(edge->name), edge->online);
}

}  // namespace corvane::poller
