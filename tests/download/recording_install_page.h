// The installing page of the main window, reduced to the percentages it was shown.
#pragma once

#include <vector>

#include "download/progress_display.h"

class RecordingInstallPage final : public InstallProgressDisplay {
 public:
  explicit RecordingInstallPage(int downloaderType) : downloaderType_(downloaderType) {}
  void showInstallProgress(float percent) override { shown.push_back(percent); }
  int downloaderType() const override { return downloaderType_; }
  std::vector<float> shown;

 private:
  int downloaderType_;
};
