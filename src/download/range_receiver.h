// The receiving end of a ranged transfer. The transfer (CLibcurlTool) speaks HTTP and judges the
// answer; where its bytes go, and when it should end early, is the receiver's business. The
// download worker implements it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "download/download_task.h"

class RangeReceiver {
 public:
  // Why a transfer should end before its answer does.
  enum class Ending {
    None,
    OnPurpose,  // nothing more is wanted: the transfer counts as a success
    TimedOut,   // a range took longer than its time limit
    Failed,     // the receiver could not keep what arrived
  };

  virtual ~RangeReceiver() = default;

  // The range the request starts in: its TaskId is logged, its ContentLength is the plan's size.
  virtual const DownloadTask& firstRange() const = 0;
  // The transfer asks for bytes from..to (both included); called before anything else.
  virtual void begin(std::int64_t from, std::int64_t to) = 0;
  // The answer is a whole file of length bytes (status 200): true when the receiver takes it as
  // bytes from offset 0 on, false to refuse the answer.
  virtual bool acceptWholeFile(std::int64_t length) = 0;
  // The next bytes of an accepted answer. Returns how many were taken; fewer ends the transfer.
  virtual std::size_t receive(const char* data, std::size_t count) = 0;
  // Polled while the transfer runs, also while no byte arrives.
  virtual Ending poll() = 0;
  // The transfer is over: whatever the receiver holds back goes where it belongs now. False when
  // that failed.
  virtual bool end() = 0;
};
