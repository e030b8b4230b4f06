/*
 * Splits a command line into arguments, and joins arguments into a line that the splitter reads
 * back unchanged. The first argument, the program name, follows simpler rules than the others:
 * backslashes in it are plain and no mark can be escaped.
 */
#include "platform/command_line.h"

#include <cstddef>

namespace platform {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::vector<std::wstring> CommandLineToArgv(const std::wstring& line) {
  std::vector<std::wstring> arguments;
  if (line.empty()) return arguments;

  const std::size_t size = line.size();
  std::size_t i = 0;
  std::wstring program;
  if (line[0] == L'"') {
    for (i = 1; i < size && line[i] != L'"'; ++i) program.push_back(line[i]);
    if (i < size) ++i;  // the closing mark
  } else {
    // A line starting with a blank gives an empty program name.
    for (; i < size && !IsBlank(line[i]); ++i) program.push_back(line[i]);
  }
  arguments.push_back(std::move(program));

  while (true) {
    while (i < size && IsBlank(line[i])) ++i;
    if (i == size) break;

    std::wstring argument;
    bool quoted = false;
    while (i < size && (quoted || !IsBlank(line[i]))) {
      if (line[i] == L'\\') {
        std::size_t backslashes = 0;
        while (i < size && line[i] == L'\\') ++backslashes, ++i;
        if (i < size && line[i] == L'"') {
          // Before a mark, each pair of backslashes gives one, and an odd one left over makes the
          // mark literal: three and a mark give one backslash and a mark.
          argument.append(backslashes / 2, L'\\');
          if (backslashes % 2 == 1) {
            argument.push_back(L'"');
            ++i;
          }
          // An even count leaves the mark to the quote handling below.
        } else {
          argument.append(backslashes, L'\\');
        }
        continue;
      }
      if (line[i] == L'"') {
        ++i;
        if (!quoted) {
          quoted = true;
        } else {
          // A doubled mark inside quotes gives one literal mark and also ends the quoting, so
          // "a""b c" splits into a"b and c.
          if (i < size && line[i] == L'"') {
            argument.push_back(L'"');
            ++i;
          }
          quoted = false;
        }
        continue;
      }
      argument.push_back(line[i++]);
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

bool BuildCommandLine(const std::vector<std::wstring>& arguments, std::wstring* commandLine) {
  // The program name has no escape for a mark, so a name containing one cannot be written;
  // commandLine then stays untouched.
  if (arguments.empty() || arguments[0].find(L'"') != std::wstring::npos) return false;
  std::wstring line = L"\"" + arguments[0] + L"\"";
  for (std::size_t a = 1; a < arguments.size(); ++a) {
    const std::wstring& argument = arguments[a];
    line.push_back(L' ');
    // An empty argument needs quotes, or it would vanish between the blanks.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
      line += argument;  // backslashes are literal when no mark follows
      continue;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a mark are doubled, and the mark gets one of its own.
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');  // the closing mark follows them
    line.push_back(L'"');
  }
  *commandLine = std::move(line);
  return true;
}

}  // namespace platform
