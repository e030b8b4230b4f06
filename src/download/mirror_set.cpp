/*
 * Keeps the book on the addresses of one download and decides which of them each worker slot uses.
 * Its vectors run in parallel by mirror index, 0 being the planned address, and a refused or
 * dropped mirror keeps its place, so an index held by a run stays valid. finishProbes collects
 * what startProbes launched and hands out the slots; after that, ended runs come in through
 * account, and judge weighs them together with the open ones. Nothing here locks, so the caller
 * must keep the calls from overlapping.
 */
#include "download/mirror_set.h"

#include <algorithm>

#include "diaglog/diagnostic_log.h"

// The extra element is for the planned address. Until finishProbes has run no slot has a mirror,
// so mirrorOf throws.
MirrorSet::MirrorSet(std::string url, const std::vector<std::string>& mirrors)
    : ended_(mirrors.size() + 1), failuresInARow_(mirrors.size() + 1) {
  mirrors_.emplace_back().url = std::move(url);
  for (const std::string& mirror : mirrors) mirrors_.emplace_back().url = mirror;
  for (const Mirror& mirror : mirrors_) addresses_.push_back(mirror.url);
}

// shares is indexed like mirrors_, so shares[0] is not used here, and a short list leaves the
// remaining mirrors without a share.
void MirrorSet::startProbes(const std::vector<CurlShare*>& shares) {
  for (std::size_t i = 1; i < mirrors_.size(); ++i) {
    CurlShare* share = i < shares.size() ? shares[i] : nullptr;
    // The URL is copied for the probe's thread but the share is passed as a bare pointer: it must
    // outlive the probe.
    probes_.push_back(std::async(std::launch::async, ProbeRemoteFile, mirrors_[i].url, share));
  }
}

void MirrorSet::finishProbes(const std::string& resolvedUrl, std::int64_t size,
                             const RemoteFileVersion& version, std::size_t slotCount) {
  addresses_[0] = resolvedUrl;
  for (std::size_t i = 1; i < mirrors_.size(); ++i) {
    // Waits for this probe to end, and rethrows what it threw. Probe i - 1 belongs to mirror i, as
    // the planned address has none.
    const RemoteFile probed = probes_[i - 1].get();
    addresses_[i] = probed.url;
    // Servers of one file may date it differently; an ETag names its content.
    const bool otherVersion = !version.etag.empty() && !probed.version.etag.empty() &&
                              version.etag != probed.version.etag;
    if (probed.size != size || otherVersion) {
      mirrors_[i].state = State::Refused;
      mirrors_[i].reason = probed.size == 0      ? "no size"
                           : probed.size != size ? "size " + std::to_string(probed.size)
                                                 : "ETag " + probed.version.etag;
      LOG(INFO) << " Mirror refused: " << OutsideText(mirrors_[i].url) << " (" << mirrors_[i].reason
                << ")";
    } else {
      LOG(INFO) << " Mirror used: " << OutsideText(mirrors_[i].url);
    }
  }
  probes_.clear();
  slotMirror_.assign(slotCount, 0);
  shareSlots();
}

// Deals the slots out in turn: five slots with mirrors 0 and 2 in use get 0, 2, 0, 2, 0. At least
// one address must be in use, or the modulo divides by zero; index 0 is never refused and judge
// keeps the last one.
void MirrorSet::shareSlots() {
  std::vector<int> inUse;
  for (std::size_t i = 0; i < mirrors_.size(); ++i)
    if (mirrors_[i].state == State::InUse) inUse.push_back(static_cast<int>(i));
  for (std::size_t slot = 0; slot < slotMirror_.size(); ++slot)
    slotMirror_[slot] = inUse[slot % inUse.size()];
}

double MirrorSet::bestRate() const {
  double best = 0;
  for (std::size_t i = 0; i < mirrors_.size(); ++i)
    if (mirrors_[i].state == State::InUse) best = std::max(best, ended_[i].rate());
  return best;
}

// The run is const, so its accounted flag is left to the caller; without it judge would count the
// run twice.
void MirrorSet::account(const SpanRun& run, SpanRun::Clock::time_point now) {
  const std::int64_t bytes = run.received.load() - run.startedAt;
  mirrors_[run.mirror].bytes += bytes;
  ended_[run.mirror].bytes += static_cast<double>(bytes);
  ended_[run.mirror].seconds += run.age(now);
  int& failures = failuresInARow_[run.mirror];
  failures = run.result.load() != 0 ? failures + 1 : 0;
}

std::vector<int> MirrorSet::judge(const std::list<std::unique_ptr<SpanRun>>& runs,
                                  SpanRun::Clock::time_point now) {
  // A copy, so that the open runs weigh in this time without entering the totals of ended ones.
  std::vector<Figures> figures = ended_;
  for (const auto& run : runs) {
    if (run->accounted) continue;
    figures[run->mirror].bytes += static_cast<double>(run->received.load() - run->startedAt);
    figures[run->mirror].seconds += run->age(now);
  }
  std::vector<int> dropped;
  const auto inUse = [&] {
    return std::count_if(mirrors_.begin(), mirrors_.end(),
                         [](const Mirror& m) { return m.state == State::InUse; });
  };
  // inUse() is counted anew after each drop, which is what spares the last address. The planned
  // address can be dropped like the others.
  for (std::size_t i = 0; i < mirrors_.size() && inUse() > 1; ++i) {
    if (mirrors_[i].state == State::InUse && failuresInARow_[i] >= kFailuresBeforeDrop) {
      drop(static_cast<int>(i), std::to_string(failuresInARow_[i]) + " failed requests in a row");
      dropped.push_back(static_cast<int>(i));
    }
  }
  int best = -1;
  for (std::size_t i = 0; i < mirrors_.size(); ++i)
    if (mirrors_[i].state == State::InUse && figures[i].seconds >= kJudgeSeconds &&
        (best < 0 || figures[i].rate() > figures[best].rate()))
      best = static_cast<int>(i);
  // With the best at 8 MB/s, a mirror at 1.9 is dropped (7.6 < 8) and one at 2 stays. The best
  // never drops itself, and a best rate of 0 drops none.
  for (std::size_t i = 0; best >= 0 && i < mirrors_.size() && inUse() > 1; ++i) {
    if (mirrors_[i].state == State::InUse && figures[i].seconds >= kJudgeSeconds &&
        figures[i].rate() * kMuchSlower < figures[best].rate()) {
      drop(static_cast<int>(i), "much slower");
      dropped.push_back(static_cast<int>(i));
    }
  }
  if (!dropped.empty()) shareSlots();
  return dropped;
}

void MirrorSet::drop(int mirror, const std::string& reason) {
  mirrors_[mirror].state = State::Dropped;
  mirrors_[mirror].reason = reason;
  LOG(INFO) << " Mirror dropped: " << OutsideText(mirrors_[mirror].url) << " (" << reason << ")";
}
