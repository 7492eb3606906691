// Voice datagrams per second through the datagram worker (UDP::ClientThread)
// with the datagram cipher, beside plain loopback UDP sockets sending and
// receiving the same 1487-byte datagrams in the same run, and the cipher
// alone. Each iteration moves a batch of 16 datagrams (about a second of one
// speaker's 60 ms frames), so the worker's queues and wake-ups are in play
// the way a burst of voice uses them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "net/udp.h"
#include "net/udp_datagram.h"

namespace {

constexpr int kBatch = 16;
constexpr uint32_t kPayload = 1455;  // the largest frame that leaves

class Socket {
 public:
  Socket() {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Address(0);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length);
    m_port = ntohs(a.sin_port);
    timeval timeout{1, 0};  // a lost datagram fails the run instead of hanging it
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int size = 1 << 20;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~Socket() { ::close(m_fd); }
  static sockaddr_in Address(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  bool SendTo(uint16_t port, const uint8_t* data, size_t n) {
    const sockaddr_in to = Address(port);
    return ::sendto(m_fd, data, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(n);
  }
  bool Receive(uint8_t* data, size_t capacity) { return ::recv(m_fd, data, capacity, 0) > 0; }
  uint16_t port() const { return m_port; }

 private:
  int m_fd;
  uint16_t m_port = 0;
};

UDP::Slot Datagram() {
  UDP::Slot slot;
  std::vector<uint8_t> payload(kPayload, 0x5A);
  VoiceDatagram::Write(slot.data(), 1700000000000ull, 5, -1, 64, 77, payload.data(), kPayload);
  return slot;
}

void StartTo(UDP& udp, uint16_t port) {
  NetAddress peer;
  peer.SetIpv4(htonl(INADDR_LOOPBACK));
  udp.SetPeer(peer, port);
  udp.Start();
  while (udp.LocalPort() == 0) std::this_thread::yield();
}

void BM_PlainLoopbackSendReceive(benchmark::State& state) {
  Socket sender, receiver;
  UDP::Slot slot = Datagram();
  uint8_t buffer[2048];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) sender.SendTo(receiver.port(), slot.data(), 32 + kPayload);
    for (int i = 0; i < kBatch; ++i) {
      if (!receiver.Receive(buffer, sizeof buffer)) {
        state.SkipWithError("datagram lost");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Enciphered and queued as the voice code queues a frame; sent by the
// worker; received by a plain socket standing for the server.
void BM_ClientThreadSend(benchmark::State& state) {
  Socket server;
  UDP udp;
  StartTo(udp, server.port());
  const UDP::Slot plain = Datagram();
  uint8_t buffer[2048];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      UDP::Slot slot = plain;
      VoiceDatagram::Encipher(slot.data(), slot.size());
      if (!udp.QueueSend(slot.data())) {
        state.SkipWithError("send queue full");
        return;
      }
    }
    for (int i = 0; i < kBatch; ++i) {
      if (!server.Receive(buffer, sizeof buffer)) {
        state.SkipWithError("datagram lost");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  udp.Stop();
}

// Sent by a plain socket standing for the server; received and queued by
// the worker; taken and deciphered as the playback thread takes them.
void BM_ClientThreadReceive(benchmark::State& state) {
  Socket server;
  UDP udp;
  StartTo(udp, server.port());
  UDP::Slot wire = Datagram();
  VoiceDatagram::Encipher(wire.data(), wire.size());
  UDP::Slot slot;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) server.SendTo(udp.LocalPort(), wire.data(), 32 + kPayload);
    for (int taken = 0; taken < kBatch;) {
      if (!udp.TakeReceived(slot.data())) {
        std::this_thread::yield();
        continue;
      }
      VoiceDatagram::Decipher(slot.data(), 32 + kPayload);
      ++taken;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  udp.Stop();
}

void BM_DatagramCipherEncipherDecipher(benchmark::State& state) {
  UDP::Slot slot = Datagram();
  for (auto _ : state) {
    VoiceDatagram::Encipher(slot.data(), slot.size());
    VoiceDatagram::Decipher(slot.data(), 32 + kPayload);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (32 + kPayload));
}

}  // namespace

BENCHMARK(BM_PlainLoopbackSendReceive)->UseRealTime();
BENCHMARK(BM_ClientThreadSend)->UseRealTime();
BENCHMARK(BM_ClientThreadReceive)->UseRealTime();
BENCHMARK(BM_DatagramCipherEncipherDecipher);
