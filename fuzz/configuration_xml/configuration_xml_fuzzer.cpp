// Feeds arbitrary bytes to both readers of configuration XML: the configuration service's answer
// (CConfigure::loadFromXml) and the embedded layout (LayoutXmlLabels, then loadFromFile).
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/configure.h"
#include "diaglog/diagnostic_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Bad input is logged; keep the console quiet while fuzzing.
  el::Configurations quiet;
  quiet.setToDefault();
  quiet.setGlobally(el::ConfigurationType::Enabled, "false");
  el::Loggers::reconfigureAllLoggers(quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static CConfigure config(188, 1033, 127);
  const std::string text(reinterpret_cast<const char*>(data), size);

  config.reset();
  config.serverResponse = text.c_str();
  if (config.loadFromXml() == 1 && config.Software_name.size() > 259) __builtin_trap();
  config.serverResponse = nullptr;

  LayoutXmlLabels layout;
  if (layout.loadText(text)) config.loadFromFile(layout);
  return 0;
}
