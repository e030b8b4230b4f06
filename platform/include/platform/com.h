// Result codes and the per-thread initialisation of the object layer (the COM analog). Object
// factories of the platform layer (e.g. the firewall policy) refuse to work on a thread that has
// not initialised it, as COM does.
#pragma once

#include <cstdint>

namespace platform {

// Windows' HRESULT: negative values are failures. Print as "0x%08lx" with HResultBits().
using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000EU);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057U);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003U);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106U);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0U);

inline constexpr bool SUCCEEDED(HRESULT result) { return result >= 0; }
inline constexpr bool FAILED(HRESULT result) { return result < 0; }
// HRESULT_FROM_WIN32: a Windows error code (as the registry returns) as a failure result.
inline constexpr HRESULT HResultFromWin32(long error) {
  return error <= 0
             ? static_cast<HRESULT>(error)
             : static_cast<HRESULT>((static_cast<std::uint32_t>(error) & 0xFFFFU) | 0x80070000U);
}
// The 32 bits of a result as an unsigned long, for "%08lx".
inline constexpr unsigned long HResultBits(HRESULT result) {
  return static_cast<std::uint32_t>(result);
}

// Concurrency models; COINIT_DISABLE_OLE1DDE is accepted and has no effect.
inline constexpr std::uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr std::uint32_t COINIT_APARTMENTTHREADED = 0x2;
inline constexpr std::uint32_t COINIT_DISABLE_OLE1DDE = 0x4;

// S_OK on the thread's first initialisation, S_FALSE when it is already initialised with the
// same concurrency model (the call still counts), RPC_E_CHANGED_MODE when it is initialised with
// the other one (the call does not count). Each successful call needs one CoUninitialize.
HRESULT CoInitializeEx(void* reserved, std::uint32_t coInit);
void CoUninitialize();
bool IsComInitialized();

}  // namespace platform
