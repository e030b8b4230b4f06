/*
 * Keeps one text for the whole process behind a mutex; a reader gets a copy made under the lock.
 */
#include "clipboard.h"

#include <mutex>

namespace uikit::detail {
namespace {

std::mutex g_mutex;
std::string g_text;

}  // namespace

void SetLocalClipboard(std::string text) {
  std::lock_guard lock(g_mutex);
  g_text = std::move(text);
}

std::string LocalClipboard() {
  std::lock_guard lock(g_mutex);
  return g_text;
}

}  // namespace uikit::detail
