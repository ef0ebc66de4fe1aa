// The owner of a loopback peer's socket through the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, inet_diag): one exact look-up of the peer's four-tuple.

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
#include <cstring>

namespace corvane::os {
namespace {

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

// The address in the four 32-bit words inet_diag uses, in network order.
void put_address(const boost::asio::ip::address& address, __be32 (&words)[4]) {
  std::memset(words, 0, sizeof words);
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(words, bytes.data(), bytes.size());
  } else {
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(words, bytes.data(), bytes.size());
  }
}

bool same_id(const inet_diag_sockid& a, const inet_diag_sockid& b) {
  return a.idiag_sport == b.idiag_sport && a.idiag_dport == b.idiag_dport &&
         std::memcmp(a.idiag_src, b.idiag_src, sizeof a.idiag_src) == 0 &&
         std::memcmp(a.idiag_dst, b.idiag_dst, sizeof a.idiag_dst) == 0;
}

}  // namespace

Result<LoopbackPeerOwner, std::error_code> loopback_peer_owner(const boost::asio::ip::tcp::endpoint& local,
                                                               const boost::asio::ip::tcp::endpoint& peer) {
  if (local.address().is_v4() != peer.address().is_v4()) {
    return std::make_error_code(std::errc::address_family_not_supported);
  }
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
  // The peer's own socket: its local side is the peer address, its remote side ours.
  inet_diag_sockid& id = message.request.id;
  id.idiag_sport = htons(peer.port());
  id.idiag_dport = htons(local.port());
  put_address(peer.address(), id.idiag_src);
  put_address(local.address(), id.idiag_dst);
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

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
      // An exact look-up that finds no connected socket may answer with a listening
      // one on the same port: that is not the peer.
      if (!same_id(found->id, id)) return std::make_error_code(std::errc::no_such_file_or_directory);
      // A socket its process has closed (lingering, or reduced to a time-wait entry)
      // has no inode and, as a time-wait entry, reports uid 0: it counts as no one's.
      if (found->idiag_inode == 0 || found->idiag_state == 6 /* TCP_TIME_WAIT */) {
        return LoopbackPeerOwner{false, "no process"};
      }
      return LoopbackPeerOwner{found->idiag_uid == ::geteuid(), "uid " + std::to_string(found->idiag_uid)};
    }
  }
}

}  // namespace corvane::os
