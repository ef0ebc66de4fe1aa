// Any reply body must decode to a payload or an ApiError, never crash, for both
// records and for the error-body reader; whatever status it came with.
#include <cstddef>
#include <cstdint>
#include <string>

#include "api_client/api_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  for (std::uint16_t status : {200, 403, 500}) {
    const corvane::api::HttpReply reply{status, body};
    if (auto list = corvane::api::decode_list_edges_response(reply); !list) (void)list.error().text();
    if (auto created = corvane::api::decode_create_edge_response(reply); !created) (void)created.error().text();
  }
  (void)corvane::api::error_body_text(body);
  return 0;
}
