// What the installer, running as the user, and its privileged helper, running as root, say to
// each other over one SOCK_SEQPACKET socket pair: one message a packet. The helper takes every
// message as a hostile program's: a packet is refused whole unless it has exactly the shape its
// type gives (so many numbers, so many texts, each text of bounded size, nothing after them).
//
// Encoding, little-endian: type (1 byte), then the type's numbers (8 bytes each, signed), then
// its texts (4-byte length, then the bytes). A RunSetup request carries the setup's open file
// as SCM_RIGHTS; no other message carries a descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace privileged {

inline constexpr std::size_t kMaxMessageBytes = 16384;
inline constexpr std::size_t kMaxTextBytes = 4096;

enum class MessageType : std::uint8_t {
  // Installer to helper.
  PrepareFolder = 1,  // texts: folder (UTF-8)
  // numbers: language index, downloader id; texts: folder, Software_name, Software_version, the
  // setup's path (for the log only); with the setup's descriptor
  RunSetup = 2,
  // Helper to installer.
  LogLine = 64,  // texts: a line for the diagnostic log
  Waiting = 65,  // numbers: the progress percent while the setup runs
  Done = 66,     // numbers: the request's Result; texts: why, when refused
};

enum class Result : std::int64_t {
  Ok = 0,          // PrepareFolder: the folder is fit and exists
  Refused = 1,     // a check failed; nothing was made or run
  NotStarted = 2,  // RunSetup: checked, but could not be started
  Finished = 3,    // RunSetup: the setup ended
  TimedOut = 4,    // RunSetup: still running at the end of the wait, left running
  Malformed = 5,   // the request was not understood; the helper ends
};

struct Message {
  MessageType type{};
  std::vector<std::int64_t> numbers;
  std::vector<std::string> texts;
};

// The message in its packet form; empty when it does not have its type's shape.
std::string Encode(const Message& message);
// The message a packet holds, or nothing when the packet is not exactly one well-formed message.
std::optional<Message> Decode(std::string_view packet);

// Sends the message (with fd as SCM_RIGHTS when not -1); false when it cannot be sent whole.
bool Send(int socket, const Message& message, int fd = -1);

enum class Received : std::uint8_t { Message, Closed, Malformed };
// Receives one packet. *fd gets a descriptor that came with it (close-on-exec), else -1; a
// malformed packet, one cut short or one with more than one descriptor is Malformed, and any
// descriptor it brought is closed.
Received Receive(int socket, Message* message, int* fd);

}  // namespace privileged
