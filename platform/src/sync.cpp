#include "platform/sync.h"

namespace platform {

struct NamedMutex::Shared {};
struct NamedEvent::Shared {};

NamedMutex::NamedMutex(const std::string&) {}
NamedMutex::~NamedMutex() = default;
bool NamedMutex::valid() const { return false; }
WaitResult NamedMutex::lock(int) { return WaitResult::Failed; }
void NamedMutex::unlock() {}

NamedEvent::NamedEvent(const std::string&, bool) {}
NamedEvent::~NamedEvent() = default;
bool NamedEvent::valid() const { return false; }
void NamedEvent::set() {}
WaitResult NamedEvent::wait(int) { return WaitResult::Failed; }

}  // namespace platform
