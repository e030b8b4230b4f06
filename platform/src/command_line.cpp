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

}  // namespace platform
