/*
 * Keeps a per-thread count of initialisations and the mode the first one chose, so threads do not
 * affect each other.
 */
#include "platform/com.h"

namespace platform {

namespace {

struct ThreadComState {
  int initialisations = 0;
  bool apartment = false;
};
thread_local ThreadComState comState;

}  // namespace

HRESULT CoInitializeEx(void*, std::uint32_t coInit) {
  const bool apartment = (coInit & COINIT_APARTMENTTHREADED) != 0;
  if (comState.initialisations == 0) {
    comState.apartment = apartment;
    comState.initialisations = 1;
    return S_OK;
  }
  // A refused call leaves the count alone; the mode can change only once the count is back to 0.
  if (comState.apartment != apartment) return RPC_E_CHANGED_MODE;
  ++comState.initialisations;
  return S_FALSE;
}

void CoUninitialize() {
  if (comState.initialisations > 0) --comState.initialisations;
}

bool IsComInitialized() { return comState.initialisations > 0; }

}  // namespace platform
