// A TCP relay that adds a fixed delay in each direction, and optionally cuts a connection each
// time a given number of bytes has moved downstream across all connections: the long, breaking
// link of the download benchmark (kernels without the netem queueing discipline cannot add delay
// themselves). Cutting by bytes moved rather than by connections accepted hits clients that keep
// their connections as often as clients that open one per request.
//
//   delay_relay --listen ADDR:PORT --upstream ADDR:PORT --rtt-ms MS [--cut-every-bytes BYTES]
//               [--congestion NAME]
//
// Prints the listening port on its first line of standard output, then runs until killed.
// Each direction holds received data back for half the round-trip time before sending it on.
// A cut connection is reset (RST) on both sides, as a broken link or middlebox would leave it.
// --congestion sets the TCP congestion control of the connections towards the clients (the
// sending side of the link): a network namespace other than the first may choose only among the
// algorithms the machine allows, while a process with CAP_NET_ADMIN may set any available one on
// its own sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::size_t kReadBytes = 64 * 1024;
// Per direction; at 200 Mbit/s a 20 ms hold needs about 500 KiB in flight.
constexpr std::size_t kMaxHeldBytes = 8 * 1024 * 1024;

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "delay_relay: %s\n", message.c_str());
  std::exit(2);
}

sockaddr_in ParseAddress(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) Die("expected ADDR:PORT, got " + text);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(text.c_str() + colon + 1)));
  if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1)
    Die("bad IPv4 address in " + text);
  return address;
}

void SetNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

struct Chunk {
  std::int64_t releaseUs;
  std::vector<char> bytes;  // empty: the sender's end of stream
  std::size_t sent = 0;
};

// One direction of a connection: bytes read from `from` wait their delay, then go to `to`.
struct Direction {
  int from = -1;
  int to = -1;
  std::deque<Chunk> held;
  std::size_t heldBytes = 0;
  std::uint64_t forwarded = 0;
  bool endOfStream = false;  // read side finished
  bool writeBlocked = false;
  bool finished = false;  // end of stream passed on
};

struct Connection {
  int client = -1;
  int upstream = -1;
  bool connecting = true;
  unsigned number = 0;  // in order of arrival, from 1
  Direction up;         // client -> upstream
  Direction down;       // upstream -> client
  std::uint32_t clientEvents = 0;
  std::uint32_t upstreamEvents = 0;
};

struct Settings {
  sockaddr_in listen{};
  sockaddr_in upstream{};
  std::int64_t oneWayDelayUs = 0;
  std::uint64_t cutEveryBytes = 0;  // 0: never cut
  std::string congestion;           // empty: the namespace's default
};

class Relay {
 public:
  explicit Relay(const Settings& settings)
      : settings_(settings), nextCutAt_(settings.cutEveryBytes) {}

  int openListener() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Accepted connections inherit the listener's congestion control.
    if (!settings_.congestion.empty() &&
        setsockopt(listener_, IPPROTO_TCP, TCP_CONGESTION, settings_.congestion.data(),
                   static_cast<socklen_t>(settings_.congestion.size())) != 0)
      Die("cannot use congestion control " + settings_.congestion + ": " + std::strerror(errno));
    if (bind(listener_, reinterpret_cast<const sockaddr*>(&settings_.listen),
             sizeof settings_.listen) != 0)
      Die(std::string("bind: ") + std::strerror(errno));
    if (listen(listener_, 256) != 0) Die(std::string("listen: ") + std::strerror(errno));
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event);
    return ntohs(bound.sin_port);
  }

  void run() {
    std::vector<epoll_event> events(256);
    for (;;) {
      const int ready =
          epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), timeoutMs());
      if (ready < 0 && errno != EINTR) Die(std::string("epoll_wait: ") + std::strerror(errno));
      for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listener_) {
          acceptAll();
          continue;
        }
        auto found = byFd_.find(fd);
        if (found == byFd_.end()) continue;
        Connection* connection = found->second;
        if (fd == connection->upstream && connection->connecting) finishConnect(connection);
        if (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) {  // a failed send drops it
          (fd == connection->client ? connection->down : connection->up).writeBlocked = false;
        }
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
          readFrom(connection, fd == connection->client ? connection->up : connection->down);
        }
      }
      forwardDue();
    }
  }

 private:
  void acceptAll() {
    for (;;) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) return;
      const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      SetNoDelay(client);
      SetNoDelay(upstream);
      if (connect(upstream, reinterpret_cast<const sockaddr*>(&settings_.upstream),
                  sizeof settings_.upstream) != 0 &&
          errno != EINPROGRESS) {
        close(client);
        close(upstream);
        continue;
      }
      auto connection = std::make_unique<Connection>();
      connection->client = client;
      connection->upstream = upstream;
      connection->number = ++accepted_;
      connection->up.from = client;
      connection->up.to = upstream;
      connection->down.from = upstream;
      connection->down.to = client;
      byFd_[client] = connection.get();
      byFd_[upstream] = connection.get();
      for (int fd : {client, upstream}) {
        epoll_event event{};
        event.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
      }
      updateInterest(connection.get());
      connections_.push_back(std::move(connection));
    }
  }

  void finishConnect(Connection* connection) {
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(connection->upstream, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error == EINPROGRESS) return;
    if (error != 0) {
      drop(connection, false);
      return;
    }
    connection->connecting = false;
    updateInterest(connection);
  }

  void readFrom(Connection* connection, Direction& direction) {
    if (direction.endOfStream || (&direction == &connection->up && connection->connecting)) return;
    while (direction.heldBytes < kMaxHeldBytes) {
      std::vector<char> bytes(kReadBytes);
      const ssize_t got = read(direction.from, bytes.data(), bytes.size());
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
      if (got <= 0) {  // end of stream or a reset: pass it on after the delay
        direction.endOfStream = true;
        direction.held.push_back({NowUs() + settings_.oneWayDelayUs, {}});
        break;
      }
      bytes.resize(static_cast<std::size_t>(got));
      direction.heldBytes += bytes.size();
      direction.held.push_back({NowUs() + settings_.oneWayDelayUs, std::move(bytes)});
    }
    updateInterest(connection);
  }

  // Sends every chunk whose delay has passed; returns false when the connection was dropped.
  bool forward(Connection* connection, Direction& direction) {
    const std::int64_t now = NowUs();
    while (!direction.held.empty() && !direction.writeBlocked &&
           direction.held.front().releaseUs <= now) {
      Chunk& chunk = direction.held.front();
      if (chunk.bytes.empty()) {
        shutdown(direction.to, SHUT_WR);
        direction.finished = true;
        direction.held.pop_front();
        continue;
      }
      std::size_t length = chunk.bytes.size() - chunk.sent;
      const bool cutting = settings_.cutEveryBytes && &direction == &connection->down;
      if (cutting) {
        if (downstreamBytes_ >= nextCutAt_) {
          std::fprintf(stderr, "cut connection %u after %llu bytes\n", connection->number,
                       static_cast<unsigned long long>(direction.forwarded));
          nextCutAt_ += settings_.cutEveryBytes;
          drop(connection, true);
          return false;
        }
        length = std::min<std::uint64_t>(length, nextCutAt_ - downstreamBytes_);
      }
      const ssize_t sent =
          send(direction.to, chunk.bytes.data() + chunk.sent, length, MSG_NOSIGNAL);
      if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
        direction.writeBlocked = true;
        break;
      }
      if (sent < 0) {
        drop(connection, false);
        return false;
      }
      chunk.sent += static_cast<std::size_t>(sent);
      direction.forwarded += static_cast<std::uint64_t>(sent);
      if (cutting) downstreamBytes_ += static_cast<std::uint64_t>(sent);
      direction.heldBytes -= static_cast<std::size_t>(sent);
      if (chunk.sent == chunk.bytes.size()) direction.held.pop_front();
    }
    return true;
  }

  void forwardDue() {
    std::vector<Connection*> finished;
    for (auto& owned : connections_) {
      Connection* connection = owned.get();
      if (!connection->connecting && !forward(connection, connection->up)) continue;
      if (!forward(connection, connection->down)) continue;
      if (connection->up.finished && connection->down.finished) {
        finished.push_back(connection);
        continue;
      }
      updateInterest(connection);
    }
    for (Connection* connection : finished) drop(connection, false);
    std::erase_if(connections_, [](const auto& c) { return c->client < 0; });
  }

  void updateInterest(Connection* connection) {
    auto wanted = [&](const Direction& reading, const Direction& writing) {
      std::uint32_t events = 0;
      if (!reading.endOfStream && reading.heldBytes < kMaxHeldBytes) events |= EPOLLIN;
      if (writing.writeBlocked) events |= EPOLLOUT;
      return events;
    };
    std::uint32_t clientEvents =
        connection->connecting ? 0 : wanted(connection->up, connection->down);
    std::uint32_t upstreamEvents =
        connection->connecting ? std::uint32_t{EPOLLOUT} : wanted(connection->down, connection->up);
    for (auto [fd, events, current] :
         {std::tuple{connection->client, clientEvents, &connection->clientEvents},
          std::tuple{connection->upstream, upstreamEvents, &connection->upstreamEvents}}) {
      if (events == *current) continue;
      epoll_event event{};
      event.events = events;
      event.data.fd = fd;
      epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
      *current = events;
    }
  }

  void drop(Connection* connection, bool reset) {
    if (connection->client < 0) return;
    for (int fd : {connection->client, connection->upstream}) {
      if (reset) {
        linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
      byFd_.erase(fd);
      close(fd);  // also removes it from the epoll set
    }
    connection->client = connection->upstream = -1;
    connection->up.held.clear();
    connection->down.held.clear();
    connection->up.finished = connection->down.finished = true;
  }

  int timeoutMs() const {
    std::int64_t next = -1;
    for (const auto& connection : connections_) {
      for (const Direction* direction : {&connection->up, &connection->down}) {
        if (direction->held.empty() || direction->writeBlocked) continue;
        const std::int64_t release = direction->held.front().releaseUs;
        if (next < 0 || release < next) next = release;
      }
    }
    if (next < 0) return -1;
    return static_cast<int>(std::max<std::int64_t>(0, (next - NowUs() + 999) / 1000));
  }

  Settings settings_;
  int listener_ = -1;
  int epoll_ = -1;
  unsigned accepted_ = 0;
  std::uint64_t downstreamBytes_ = 0;  // across all connections
  std::uint64_t nextCutAt_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::unordered_map<int, Connection*> byFd_;
};

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  bool haveListen = false, haveUpstream = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) Die("missing value after " + option);
    const std::string value = argv[++i];
    if (option == "--listen") {
      settings.listen = ParseAddress(value);
      haveListen = true;
    } else if (option == "--upstream") {
      settings.upstream = ParseAddress(value);
      haveUpstream = true;
    } else if (option == "--rtt-ms") {
      settings.oneWayDelayUs = std::atoll(value.c_str()) * 1000 / 2;
    } else if (option == "--cut-every-bytes") {
      settings.cutEveryBytes = std::strtoull(value.c_str(), nullptr, 10);
    } else if (option == "--congestion") {
      settings.congestion = value;
    } else {
      Die("unknown option " + option);
    }
  }
  if (!haveListen || !haveUpstream)
    Die("usage: delay_relay --listen ADDR:PORT --upstream ADDR:PORT --rtt-ms MS "
        "[--cut-every-bytes BYTES] [--congestion NAME]");
  Relay relay(settings);
  std::printf("%d\n", relay.openListener());
  std::fflush(stdout);
  relay.run();
}
