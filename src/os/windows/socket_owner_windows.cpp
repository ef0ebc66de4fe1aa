// Stub of the loopback peer's owner on Windows (see not_supported.hpp). Its Win32
// form: GetExtendedTcpTable with TCP_TABLE_OWNER_PID_ALL for the peer's process, and
// that process's token user compared with this one's. Until then every peer is a
// stranger, as the callback's door treats a failed look-up.

#include "os/socket_owner.hpp"
#include "os/windows/not_supported.hpp"

namespace corvane::os {

Result<LoopbackPeerOwner, std::error_code> loopback_peer_owner(const boost::asio::ip::tcp::endpoint&,
                                                               const boost::asio::ip::tcp::endpoint&) {
  return windows::not_supported();
}

Result<LoopbackPeerOwner, std::error_code> loopback_peer_owner(PeerOwnerSource, const boost::asio::ip::tcp::endpoint&,
                                                               const boost::asio::ip::tcp::endpoint&) {
  return windows::not_supported();
}

}  // namespace corvane::os
