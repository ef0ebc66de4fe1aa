#pragma once

// Who holds the other end of a loopback connection, as the kernel records it.

#include <string>
#include <system_error>

#include <boost/asio/ip/tcp.hpp>

#include "core/result.hpp"

namespace corvane::os {

struct LoopbackPeerOwner {
  // The other end's socket is held by a process and belongs to this process's user.
  bool own_user = false;
  // How the system names the owner, for a log line: "uid 65534", or "no process" for
  // a socket that its process has already closed.
  std::string owner;
};

// The owner of the socket at the other end of an accepted TCP connection on the
// loopback interface: `local` is this side's address, `peer` the other side's (both as
// the accepted socket reports them). A peer on a dual-stack socket, which the system
// names by its IPv4-mapped IPv6 address, is the IPv4 peer it stands for. Asks the
// kernel's socket diagnostics and, where those are denied or cannot tell (a confined
// process), the system's table of TCP sockets. Fails when neither can tell, including
// when no such socket is found; a caller that guards a door treats that as a stranger.
Result<LoopbackPeerOwner, std::error_code> loopback_peer_owner(const boost::asio::ip::tcp::endpoint& local,
                                                               const boost::asio::ip::tcp::endpoint& peer);

// Where loopback_peer_owner looks; each one alone, so both can be checked.
enum class PeerOwnerSource {
  SocketDiagnostics,  // the kernel's exact look-up of the four-tuple
  SocketTable,        // the system's listing of every TCP socket
};
Result<LoopbackPeerOwner, std::error_code> loopback_peer_owner(PeerOwnerSource source,
                                                               const boost::asio::ip::tcp::endpoint& local,
                                                               const boost::asio::ip::tcp::endpoint& peer);

}  // namespace corvane::os
