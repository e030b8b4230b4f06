/*
 * Flushes the log explicitly because std::_Exit runs no destructors or atexit handlers; a
 * replacement takes over both steps.
 */
#include "ui/process_end.h"

#include <atomic>
#include <cstdlib>

#include "diaglog/diagnostic_log.h"

namespace {
std::atomic<ProcessEnder> replacement{nullptr};
}  // namespace

void EndProcess(int exitCode) {
  if (ProcessEnder ender = replacement.load()) {
    ender(exitCode);
    return;
  }
  el::Loggers::flushAll();
  std::_Exit(exitCode);
}

ProcessEnder SetProcessEnder(ProcessEnder ender) { return replacement.exchange(ender); }
