// The product configuration: what to download and install, from the maker's configuration
// service when it answers, otherwise from the configuration embedded in the skin.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "config/label_text_source.h"
#include "weblog/web_log.h"

enum class LoadSource : std::int32_t { Nothing = 0, Xml = 1, File = 2 };

class CConfigure {
 public:
  static constexpr std::int32_t kNotLoaded = 1;
  static constexpr std::int32_t kLoaded = 2;

  // Obtains the web-log object that asks the configuration service.
  CConfigure(std::int32_t downloaderId, std::int32_t languageId, std::int32_t siteId);
  ~CConfigure();
  CConfigure(const CConfigure&) = delete;
  CConfigure& operator=(const CConfigure&) = delete;

  // Back to "not loaded": loadSource, Filesize and Software_id 0; Software_name,
  // Software_version, Download_url, Md5, Process_name, Install_url, Banner_url, Licensefile_url
  // and urlList emptied. The other fields keep their values. Always 1.
  int reset();
  // One request to the configuration service, recorded in the request log of the temporary
  // folder. Always 1; serverResponse says whether an answer came.
  int loadFromServer();
  // Evaluates serverResponse: 1 when it was XML with an element, else 0.
  int loadFromXml();
  // Reads the configuration embedded in the layout. Always 1.
  int loadFromFile(const ILabelTextSource& layout);
  // Writes the configuration to the diagnostic log. Always 1.
  int printContent();

  std::int32_t loadState = kNotLoaded;
  LoadSource loadSource = LoadSource::Nothing;
  std::int64_t Filesize = 0;
  std::int32_t Downloader_id;
  std::int32_t Software_id = 0;
  std::int32_t Site_id;
  std::int32_t Language_id;
  std::int32_t Downloader_type = 3;
  std::wstring Software_name;
  std::wstring Software_version;
  std::wstring Download_url;
  std::wstring Md5;
  std::wstring Process_name;
  std::wstring Install_url;
  std::wstring Banner_url;
  std::wstring Licensefile_url;
  std::wstring Extra_download_url;
  std::vector<std::wstring> urlList;
  std::wstring Md5_extra;
  std::wstring Cnet_download_url;
  IWebLog* webLog = nullptr;             // owned; null when it could not be made
  const char* serverResponse = nullptr;  // owned by webLog; null without an answer

 private:
  void fillUrlList();
};

// Reads a decimal integer the way the embedded labels are read: leading blanks and a sign
// allowed, reading stops at the first other character, no digits give 0; values beyond the
// type's range are clamped.
std::int64_t ParseLeadingInteger(const std::wstring& text);

// Loads the configuration as the installer's window does when it is created, in two halves so
// that the configuration service is asked while the window is being made. The constructor reads
// the three ids from the embedded labels and starts, on a thread of its own, up to three rounds
// of server request and evaluation; Finish() waits for them and, when no answer could be read,
// reads the embedded configuration. The caller prints the result once the diagnostic log is
// configured.
class ProductConfigurationLoad {
 public:
  explicit ProductConfigurationLoad(const ILabelTextSource& layout);
  // Once only. The layout is read on the calling thread.
  std::unique_ptr<CConfigure> Finish(const ILabelTextSource& layout);

 private:
  std::future<std::unique_ptr<CConfigure>> fromServer_;  // its destructor waits for the thread
};

// Both halves at once.
std::unique_ptr<CConfigure> LoadProductConfiguration(const ILabelTextSource& layout);
