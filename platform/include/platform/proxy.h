// Which proxy a transfer to an address goes through, found in this order:
//   1. an explicit setting of the process (lumarest-fetch --proxy URL / --no-proxy);
//   2. the environment, once any proxy variable is set, read as curl reads it: http_proxy
//      (never HTTP_PROXY) for http://, https_proxy / HTTPS_PROXY for https://, else all_proxy /
//      ALL_PROXY, else none; no_proxy / NO_PROXY ("*", host names matching as domain suffixes,
//      addresses, CIDR ranges) bypasses them;
//   3. the desktop's settings, PAC and WPAD included, through GIO's GProxyResolver
//      (glib-networking: GNOME settings, libproxy);
//   4. no proxy.
// An elevated run (root acting for a user, settings.h) asks for the invoking user's desktop
// settings, not root's: the same executable, run as that user in its proxy look-up mode and kept
// running, answers (RunProxyLookupIfAsked), and its answers are checked like any other input
// from that user. The user's proxy environment reaches the elevated run through
// ForwardedEnvironment() (elevation).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class ProxySource { Explicit, Environment, Desktop, Direct };

struct ProxyChoice {
  // "scheme://[user[:password]@]host[:port]" (http, https, socks4, socks4a, socks5, socks5h);
  // empty: connect directly.
  std::string proxy;
  ProxySource source = ProxySource::Direct;
  // Why the desktop's answer could not be had (the look-up failed), for the proxy report.
  std::string problem;
};

ProxyChoice ResolveProxy(const std::string& url);

// The explicit setting: a proxy address (checked by the caller with ParseProxyAddress), "" for
// none, nullopt to look the proxy up. lumarest-fetch sets it from its command line.
void SetExplicitProxy(const std::optional<std::string>& proxy);

// A proxy address in its canonical form, or nullopt when it is not one: an address of the
// schemes above (none means http), with a host, an optional port (1-65535) and credentials, and
// nothing else (no path, query or fragment, no blanks or control characters, at most 2048
// characters). "socks://" means SOCKS 5.
std::optional<std::string> ParseProxyAddress(const std::string& text);

// The proxy of a GProxyResolver answer (a list, most preferred first): the first usable entry,
// "direct://" meaning none; none when no entry is usable.
std::string FirstUsableProxy(const std::vector<std::string>& answer);

// The address with its user and password shown as "***", for logs.
std::string HideCredentials(const std::string& address);

// The proxy look-up mode: with exactly this switch, the program reads addresses from standard
// input, one a line, and prints the desktop's answer for each (one proxy a line, then an empty
// line) until its input ends.
inline constexpr const char* kProxyLookupSwitch = "--proxy-lookup";
// Call first in main(): the exit code when the arguments ask for the look-up mode. Only a program
// that calls it is run in that mode; in another an elevated look-up of the desktop's settings
// finds none.
std::optional<int> RunProxyLookupIfAsked(int argc, char** argv);

// Forwarding across elevation. pkexec clears the environment; the unelevated process hands its
// proxy variables and XDG_CURRENT_DESKTOP to the elevated one, which takes only well-formed
// entries of those names.
bool IsForwardableEntry(const std::string& entry);
// NAME=VALUE entries of this process's environment to forward (the well-formed ones).
std::vector<std::string> ForwardedEnvironment();
// The entries joined into one text (NUL after each), and the reverse.
std::string EncodeForwardedEnvironment(const std::vector<std::string>& entries);
std::vector<std::string> DecodeForwardedEnvironment(const std::string& text);
// Reads the encoded entries from fd to its end (at most kForwardedEnvironmentLimit bytes, at
// most two seconds); what arrives beyond the limit or the time is dropped.
std::string ReadForwardedEnvironment(int fd);
inline constexpr std::size_t kForwardedEnvironmentLimit = 32768;
// Removes every forwardable name from this process's environment, then sets the well-formed
// entries; answers the names set.
std::vector<std::string> AdoptForwardedEnvironment(const std::vector<std::string>& entries);

}  // namespace platform
