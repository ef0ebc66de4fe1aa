#pragma once

// A local peer that accepts HTTP connections on 127.0.0.1 and then misbehaves, for
// tests of what a client does with a host that is slow or never answers. Each
// connection reads a request head and acts on its path:
//
//   /trickle     the reply's head, one byte per `interval`, never finished
//   /processing  "102 Processing" every `interval`, never a final reply
//   /silent      nothing at all
//   any other    a plain 200 "ok" and the connection closed
//
// A TLS client gets no ServerHello: its handshake stalls (see `https_url`). The
// peer records how many connections it accepted, how many the client closed, and
// the target of every request head it read.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace corvane::test {

class StallingPeer {
 public:
  explicit StallingPeer(std::chrono::milliseconds interval = std::chrono::milliseconds(200));
  ~StallingPeer();
  StallingPeer(const StallingPeer&) = delete;
  StallingPeer& operator=(const StallingPeer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT".
  std::string base_url() const;
  // "https://127.0.0.1:PORT": the same peer, whose silence stalls a TLS handshake.
  std::string https_url() const;

  std::size_t connections() const;
  std::size_t closed_by_client() const;
  std::vector<std::string> targets() const;

  // Waits until at least `count` connections were accepted / closed by the client;
  // false on time-out.
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_closed(std::size_t count, std::chrono::milliseconds timeout) const;

  class Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace corvane::test
