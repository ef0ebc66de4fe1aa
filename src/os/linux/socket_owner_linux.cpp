// The owner of a loopback peer's socket: one exact look-up of the peer's four-tuple
// through the kernel's socket diagnostics (NETLINK_SOCK_DIAG, inet_diag), and, where a
// confined process may not open that socket family (AppArmor, seccomp), the same row
// found in /proc/net/tcp and /proc/net/tcp6.

#include "os/socket_owner.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::os {
namespace {

namespace ip = boost::asio::ip;
using Endpoint = ip::tcp::endpoint;

constexpr int TCP_TIME_WAIT_STATE = 6;

std::error_code last_error() { return {errno, std::generic_category()}; }

class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// An IPv4-mapped IPv6 address as the IPv4 address it stands for; any other unchanged.
ip::address unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

Endpoint unmapped(const Endpoint& endpoint) { return {unmapped(endpoint.address()), endpoint.port()}; }

// Every address as 16 bytes, IPv4 in its mapped form, so a socket that the system
// lists in either family compares equal to the peer it is.
using Address16 = std::array<unsigned char, 16>;

Address16 as_v6_bytes(const ip::address& address) {
  if (address.is_v4()) return ip::make_address_v6(ip::v4_mapped, address.to_v4()).to_bytes();
  return address.to_v6().to_bytes();
}

// inet_diag's four 32-bit words of one family, in network order, as 16 bytes.
Address16 diag_address(std::uint8_t family, const __be32 (&words)[4]) {
  std::array<unsigned char, 16> raw{};
  std::memcpy(raw.data(), words, raw.size());
  if (family == AF_INET) {
    ip::address_v4::bytes_type v4{};
    std::memcpy(v4.data(), raw.data(), v4.size());
    return as_v6_bytes(ip::address_v4(v4));
  }
  return raw;
}

void put_address(const ip::address& address, __be32 (&words)[4]) {
  std::memset(words, 0, sizeof words);
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(words, bytes.data(), bytes.size());
  } else {
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(words, bytes.data(), bytes.size());
  }
}

// The peer's own socket: its local side is the peer, its remote side is us.
struct Wanted {
  Address16 source;
  std::uint16_t source_port;
  Address16 destination;
  std::uint16_t destination_port;
};

Wanted wanted(const Endpoint& local, const Endpoint& peer) {
  return {as_v6_bytes(peer.address()), peer.port(), as_v6_bytes(local.address()), local.port()};
}

LoopbackPeerOwner owner_of(unsigned long inode, int state, unsigned uid) {
  // A socket its process has closed (lingering, or reduced to a time-wait entry) has
  // no inode and, as a time-wait entry, reports uid 0: it counts as no one's.
  if (inode == 0 || state == TCP_TIME_WAIT_STATE) return LoopbackPeerOwner{false, "no process"};
  return LoopbackPeerOwner{uid == ::geteuid(), "uid " + std::to_string(uid)};
}

Result<LoopbackPeerOwner, std::error_code> from_socket_diagnostics(const Endpoint& local, const Endpoint& peer) {
  Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0) return last_error();
  // The kernel answers at once; the bound only keeps a caller from ever hanging here.
  const timeval bound{1, 0};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0) return last_error();

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = peer.address().is_v4() ? AF_INET : AF_INET6;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  inet_diag_sockid& id = message.request.id;
  id.idiag_sport = htons(peer.port());
  id.idiag_dport = htons(local.port());
  put_address(peer.address(), id.idiag_src);
  put_address(local.address(), id.idiag_dst);
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  const Wanted want = wanted(local, peer);

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return last_error();
  }

  alignas(nlmsghdr) std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    auto remaining = static_cast<unsigned>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
      if (header->nlmsg_seq != message.header.nlmsg_seq) continue;
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return std::error_code(error->error < 0 ? -error->error : EPROTO, std::generic_category());
      }
      if (header->nlmsg_type == NLMSG_DONE) return std::make_error_code(std::errc::no_such_file_or_directory);
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        continue;
      }
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      // The answer names the socket in its own family: a dual-stack peer's socket is
      // listed in IPv6 with the mapped form of the IPv4 addresses asked for. An exact
      // look-up that finds no connected socket may answer with a listening one on the
      // same port: that is not the peer.
      const bool same = ntohs(found->id.idiag_sport) == want.source_port &&
                        ntohs(found->id.idiag_dport) == want.destination_port &&
                        diag_address(found->idiag_family, found->id.idiag_src) == want.source &&
                        diag_address(found->idiag_family, found->id.idiag_dst) == want.destination;
      if (!same) return std::make_error_code(std::errc::no_such_file_or_directory);
      return owner_of(found->idiag_inode, found->idiag_state, found->idiag_uid);
    }
  }
}

// "0100007F:1F90": the address as the kernel prints it (each 32-bit word of the
// network-order bytes printed as a host-order number) and the port in hex.
bool parse_table_endpoint(std::string_view text, Address16& address, std::uint16_t& port) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hex = text.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return false;
  std::array<unsigned char, 16> raw{};
  for (std::size_t word = 0; word < hex.size() / 8; ++word) {
    std::uint32_t value = 0;
    const char* begin = hex.data() + word * 8;
    if (std::from_chars(begin, begin + 8, value, 16).ptr != begin + 8) return false;
    std::memcpy(raw.data() + word * 4, &value, sizeof value);
  }
  if (hex.size() == 8) {
    ip::address_v4::bytes_type v4{};
    std::memcpy(v4.data(), raw.data(), v4.size());
    address = as_v6_bytes(ip::address_v4(v4));
  } else {
    address = raw;
  }
  const std::string_view port_text = text.substr(colon + 1);
  return std::from_chars(port_text.data(), port_text.data() + port_text.size(), port, 16).ptr ==
         port_text.data() + port_text.size();
}

// One file of the socket table; nullopt when the peer is not listed there.
Result<std::optional<LoopbackPeerOwner>, std::error_code> from_table_file(const char* path, const Wanted& want) {
  std::ifstream in(path);
  if (!in) return last_error();
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string slot, local_text, remote_text, state_text, queues, timer, retransmits;
    unsigned uid = 0;
    unsigned long timeout = 0;
    unsigned long inode = 0;
    if (!(fields >> slot >> local_text >> remote_text >> state_text >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    Address16 source{};
    Address16 destination{};
    std::uint16_t source_port = 0;
    std::uint16_t destination_port = 0;
    if (!parse_table_endpoint(local_text, source, source_port) ||
        !parse_table_endpoint(remote_text, destination, destination_port)) {
      continue;
    }
    if (source != want.source || source_port != want.source_port || destination != want.destination ||
        destination_port != want.destination_port) {
      continue;
    }
    int state = 0;
    (void)std::from_chars(state_text.data(), state_text.data() + state_text.size(), state, 16);
    return std::optional<LoopbackPeerOwner>(owner_of(inode, state, uid));
  }
  return std::optional<LoopbackPeerOwner>();
}

Result<LoopbackPeerOwner, std::error_code> from_socket_table(const Endpoint& local, const Endpoint& peer) {
  const Wanted want = wanted(local, peer);
  std::error_code failure;
  bool any_read = false;
  // A dual-stack peer's socket is listed in tcp6 even when it speaks IPv4.
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto found = from_table_file(path, want);
    if (!found) {
      failure = found.error();
      continue;
    }
    any_read = true;
    if (*found) return **found;
  }
  if (!any_read) return failure;
  return std::make_error_code(std::errc::no_such_file_or_directory);
}

}  // namespace

Result<LoopbackPeerOwner, std::error_code> loopback_peer_owner(PeerOwnerSource source, const Endpoint& local,
                                                               const Endpoint& peer) {
  const Endpoint our_side = unmapped(local);
  const Endpoint their_side = unmapped(peer);
  if (our_side.address().is_v4() != their_side.address().is_v4()) {
    return std::make_error_code(std::errc::address_family_not_supported);
  }
  return source == PeerOwnerSource::SocketDiagnostics ? from_socket_diagnostics(our_side, their_side)
                                                      : from_socket_table(our_side, their_side);
}

Result<LoopbackPeerOwner, std::error_code> loopback_peer_owner(const Endpoint& local, const Endpoint& peer) {
  auto owner = loopback_peer_owner(PeerOwnerSource::SocketDiagnostics, local, peer);
  if (owner) return owner;
  // Denied, or unable to tell: the table decides, and the door stays shut only when
  // neither source knows the peer.
  return loopback_peer_owner(PeerOwnerSource::SocketTable, local, peer);
}

}  // namespace corvane::os
