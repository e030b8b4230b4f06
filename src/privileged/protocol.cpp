/*
 * Turns messages into packets and back, and carries them over the socket. ShapeOf is the one table
 * of how many numbers and texts a type has, and both Encode and Decode obey it, so the two
 * directions agree. Send encodes first and sends nothing when that fails. Receive collects the
 * descriptors before it looks at the bytes, so that a refusal can still close them.
 */
#include "privileged/protocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace privileged {
namespace {

struct Shape {
  std::size_t numbers = 0;
  std::size_t texts = 0;
};

// Decode casts the type byte without a check, so any value from 0 to 255 can arrive here. One
// without a case falls out of the switch and gives nothing, which is how unknown types are
// refused.
std::optional<Shape> ShapeOf(MessageType type) {
  switch (type) {
    case MessageType::PrepareFolder:
      return Shape{0, 1};
    case MessageType::RunSetup:
      return Shape{2, 4};
    case MessageType::LogLine:
      return Shape{0, 1};
    case MessageType::Waiting:
      return Shape{1, 0};
    case MessageType::Done:
      return Shape{1, 1};
  }
  return std::nullopt;
}

// Shifts make the byte order independent of the machine's: 300 in 4 bytes becomes 2c 01 00 00.
void PutUnsigned(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Takes the bytes off the front of the view only when enough are left. The cast through unsigned
// char keeps bytes from 0x80 up from being sign-extended over the higher ones.
bool TakeUnsigned(std::string_view& in, int bytes, std::uint64_t* value) {
  if (in.size() < static_cast<std::size_t>(bytes)) return false;
  *value = 0;
  for (int i = 0; i < bytes; ++i)
    *value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(static_cast<std::size_t>(bytes));
  return true;
}

}  // namespace

std::string Encode(const Message& message) {
  const std::optional<Shape> shape = ShapeOf(message.type);
  if (!shape || message.numbers.size() != shape->numbers || message.texts.size() != shape->texts)
    return {};
  std::string out(1, static_cast<char>(message.type));
  for (const std::int64_t number : message.numbers)
    PutUnsigned(out, static_cast<std::uint64_t>(number), 8);
  for (const std::string& text : message.texts) {
    if (text.size() > kMaxTextBytes) return {};
    PutUnsigned(out, text.size(), 4);
    out += text;
  }
  // Texts that each fit can still be too long together: a RunSetup with four texts of 4096 bytes
  // needs 1 + 16 + 4 * 4100 = 16417 bytes, over the limit of 16384.
  return out.size() <= kMaxMessageBytes ? out : std::string();
}

std::optional<Message> Decode(std::string_view packet) {
  if (packet.empty() || packet.size() > kMaxMessageBytes) return std::nullopt;
  Message message;
  message.type = static_cast<MessageType>(static_cast<unsigned char>(packet[0]));
  const std::optional<Shape> shape = ShapeOf(message.type);
  if (!shape) return std::nullopt;
  packet.remove_prefix(1);
  for (std::size_t i = 0; i < shape->numbers; ++i) {
    std::uint64_t value = 0;
    if (!TakeUnsigned(packet, 8, &value)) return std::nullopt;
    message.numbers.push_back(static_cast<std::int64_t>(value));
  }
  for (std::size_t i = 0; i < shape->texts; ++i) {
    std::uint64_t length = 0;
    // The length is the sender's claim, so it is held against the bytes really left before substr
    // and remove_prefix use it.
    if (!TakeUnsigned(packet, 4, &length) || length > kMaxTextBytes || length > packet.size())
      return std::nullopt;
    message.texts.emplace_back(packet.substr(0, length));
    packet.remove_prefix(length);
  }
  if (!packet.empty()) return std::nullopt;
  return message;
}

bool Send(int socket, const Message& message, int fd) {
  const std::string packet = Encode(message);
  if (packet.empty()) return false;
  iovec part{const_cast<char*>(packet.data()), packet.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
  }
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would by default
    // end the process.
    sent = sendmsg(socket, &header, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(packet.size());
}

Received Receive(int socket, Message* message, int* fd) {
  *fd = -1;
  // One byte more than allowed, so a packet of 16385 bytes arrives whole and fails Decode's size
  // check, and a longer one sets MSG_TRUNC.
  std::string buffer(kMaxMessageBytes + 1, '\0');
  iovec part{buffer.data(), buffer.size()};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  // Room for a few descriptors, so that a packet with more than one is seen and all are closed.
  alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))] = {};
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return Received::Closed;

  std::vector<int> descriptors;
  for (cmsghdr* item = CMSG_FIRSTHDR(&header); item; item = CMSG_NXTHDR(&header, item)) {
    if (item->cmsg_level != SOL_SOCKET || item->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len counts the header too; without it, what remains is the descriptors.
    const std::size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int received = -1;
      std::memcpy(&received, CMSG_DATA(item) + i * sizeof(int), sizeof received);
      descriptors.push_back(received);
    }
  }
  const auto malformed = [&] {
    for (const int received : descriptors) close(received);
    return Received::Malformed;
  };
  if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || descriptors.size() > 1) return malformed();
  std::optional<Message> decoded =
      Decode(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  if (!decoded) return malformed();
  *message = std::move(*decoded);
  // From here the descriptor is the caller's to close.
  if (!descriptors.empty()) *fd = descriptors.front();
  return Received::Message;
}

}  // namespace privileged
