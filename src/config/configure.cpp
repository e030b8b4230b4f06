/*
 * Obtains the product's configuration from the server, or from the labels of a layout when the
 * server gives nothing usable. ProductConfigurationLoad reads three ids from the layout and starts
 * the requests in the background; each round lets loadFromServer() fetch an answer and
 * loadFromXml() parse it into the fields. Finish() waits for the outcome and calls loadFromFile()
 * if no round succeeded. Either way the result is a CConfigure whose loadState, loadSource and
 * urlList are set after its fields, so loadState tells whether the fields can be used.
 */
#include "config/configure.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <limits>
#include <system_error>

#include "diaglog/diagnostic_log.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

constexpr char kRequestLogName[] = "LR_GetDownloaderInfo.log";
constexpr std::size_t kSoftwareNameLimit = 259;  // UTF-16 units, as the name's buffer holds
constexpr int kServerRounds = 3;

// Saturates instead of wrapping: 3000000000 becomes 2147483647 for a 32-bit type.
template <typename Integer>
Integer Clamp(std::int64_t value) {
  if (value < std::numeric_limits<Integer>::min()) return std::numeric_limits<Integer>::min();
  if (value > std::numeric_limits<Integer>::max()) return std::numeric_limits<Integer>::max();
  return static_cast<Integer>(value);
}

// A whole text that is a decimal integer of the type (surrounding blanks allowed).
template <typename Integer>
bool ParseWholeInteger(const char* text, Integer* value) {
  // An XML element without text arrives here as null and counts as no number.
  if (!text) return false;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
  // "12 " gives 12, while "12px" and, for a 32-bit type, "4294967296" are refused. On refusal
  // *value keeps what it held.
  if (*end != '\0' || parsed < std::numeric_limits<Integer>::min() ||
      parsed > std::numeric_limits<Integer>::max())
    return false;
  *value = static_cast<Integer>(parsed);
  return true;
}

// At most kSoftwareNameLimit UTF-16 units, never splitting a character.
std::wstring LimitSoftwareName(const std::wstring& name) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A character above U+FFFF takes two units. After 258 one-unit characters such a character
    // would make 260, so the name is cut before it, at 258.
    units += static_cast<std::uint32_t>(name[i]) > 0xFFFF ? 2 : 1;
    if (units > kSoftwareNameLimit) return name.substr(0, i);
  }
  return name;
}

void WriteRequestLogLine(FILE* log, const std::string& what) {
  const platform::LocalTime now = platform::GetLocalTime();
  std::fprintf(log, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d %s\n", now.year, now.month, now.day, now.hour,
               now.minute, now.second, what.c_str());
  // Flushed at once, so the line written before a request is in the file even if the request never
  // returns.
  std::fflush(log);
}

std::string ForLog(const std::wstring& text) { return platform::ToUtf8(text); }

}  // namespace

// Reads as far as the digits go: " 42abc" gives 42, and text without leading digits gives 0.
// Numbers out of range stop at the nearest limit.
std::int64_t ParseLeadingInteger(const std::wstring& text) {
  const std::string narrow = platform::ToAnsi(text);
  const char* p = narrow.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const int digit = *p - '0';
    // Tested before multiplying, since signed overflow is undefined. With 922337203685477580 read
    // so far, a 7 still fits and gives the maximum exactly; an 8 saturates.
    if (value > (kMax - digit) / 10)
      return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

CConfigure::CConfigure(std::int32_t downloaderId, std::int32_t languageId, std::int32_t siteId)
    : Downloader_id(downloaderId),
      Site_id(siteId),
      Language_id(languageId),
      webLog(CreateExportObj()) {}

CConfigure::~CConfigure() { DestroyExportObj(webLog); }

// The downloader, site and language ids are kept. urlList must be emptied because fillUrlList()
// only appends; loading again would otherwise list addresses twice.
int CConfigure::reset() {
  loadState = kNotLoaded;
  loadSource = LoadSource::Nothing;
  Filesize = 0;
  Software_id = 0;
  Software_name.clear();
  Software_version.clear();
  Download_url.clear();
  Md5.clear();
  Process_name.clear();
  Install_url.clear();
  Banner_url.clear();
  Licensefile_url.clear();
  urlList.clear();
  return 1;
}

// The return value is 1 even when the request fails; success shows in serverResponse, which
// loadFromXml() tests. The log is optional, and the request is made without it too.
int CConfigure::loadFromServer() {
  // The name is appended directly, so the folder must come with its trailing slash.
  const std::string logPath = platform::ToAnsi(platform::GetTempFolder()) + kRequestLogName;
  // The temporary folder is shared: a link planted under the log's name must not be followed.
  FILE* log = platform::OpenNoFollowStream(logPath, "a");
  if (log) WriteRequestLogLine(log, "GetDownloaderInfo...");

  const char* answer = nullptr;
  const int result =
      webLog ? webLog->QueryDownloader(&answer, Downloader_id, Language_id, Site_id) : -1;

  if (log) {
    WriteRequestLogLine(log, "GetDownloaderInfo return " + std::to_string(result));
    std::fclose(log);
  }
  // Null after a failed request, so that an earlier round's answer is not parsed again.
  serverResponse = result == 0 ? answer : nullptr;
  return 1;
}

int CConfigure::loadFromXml() {
  // Set first, so that each early return below leaves the object not loaded and the caller can try
  // another round.
  loadState = kNotLoaded;
  if (!serverResponse) return 0;
  tinyxml2::XMLDocument document;
  if (document.Parse(serverResponse) != tinyxml2::XML_SUCCESS) {
    LOG(INFO) << " [Configure Answer Not XML]: " << document.ErrorStr();
    return 0;
  }
  const tinyxml2::XMLElement* root = document.FirstChildElement();
  if (!root) {
    LOG(INFO) << " Configure answer holds no element";
    return 0;
  }

  struct IntegerElement {
    const char* name;
    std::int32_t* field;
  };
  // The tables tie element names to members of this object; a new plain element needs just a row
  // here or in the text table.
  const IntegerElement integers[] = {{"Downloader_id", &Downloader_id},
                                     {"Software_id", &Software_id},
                                     {"Site_id", &Site_id},
                                     {"Downloader_type", &Downloader_type}};
  struct TextElement {
    const char* name;
    std::wstring* field;
  };
  const TextElement texts[] = {{"Software_version", &Software_version},
                               {"Process_name", &Process_name},
                               {"Install_url", &Install_url},
                               {"Download_url", &Download_url},
                               {"Banner_url", &Banner_url},
                               {"Licensefile_url", &Licensefile_url},
                               {"Md5", &Md5},
                               {"Extra_download_url", &Extra_download_url},
                               {"Cnet_download_url", &Cnet_download_url},
                               {"Md5_extra", &Md5_extra}};

  // Only direct children of the root are read, and the root's own name is not checked. A field
  // whose element is absent keeps its value, and a repeated element overwrites the earlier one.
  for (const tinyxml2::XMLElement* child = root->FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    const std::string name = child->Name();
    const char* text = child->GetText();
    // Starts true so that text elements are not reported as bad numbers.
    bool numeric = true;
    bool known = false;
    for (const IntegerElement& e : integers) {
      if (name == e.name) {
        known = true;
        numeric = ParseWholeInteger(text, e.field);
      }
    }
    if (name == "Filesize") {
      known = true;
      numeric = ParseWholeInteger(text, &Filesize);
    }
    // A bad number is logged and its field left alone; the load still goes on and succeeds.
    if (!numeric)
      LOG(INFO) << " [Configure Value Not A Number]: " << name << " = " << (text ? text : "");
    if (known) continue;
    if (name == "Software_name") {
      const std::wstring full = platform::FromUtf8(text ? text : "");
      Software_name = LimitSoftwareName(full);
      // Cutting can only shorten the name, so comparing lengths is enough to notice it.
      if (Software_name.size() != full.size())
        LOG(INFO) << " [Configure Software Name Cut To 259 Characters]: " << ForLog(Software_name);
      continue;
    }
    // Unlike a bad number, an empty element does replace its field, with an empty text.
    for (const TextElement& e : texts)
      if (name == e.name) *e.field = platform::ToWide(text ? text : "", platform::CodePage::Ansi);
  }

  loadState = kLoaded;
  loadSource = LoadSource::Xml;
  fillUrlList();
  return 1;
}

// Cannot fail: a missing label is logged and read as empty text, which makes a numeric field 0.
int CConfigure::loadFromFile(const ILabelTextSource& layout) {
  reset();
  const auto label = [&layout](const wchar_t* name) {
    std::optional<std::wstring> text = layout.labelText(name);
    if (!text) {
      LOG(INFO) << " [Configure Label Missing]: " << ForLog(name);
      return std::wstring();
    }
    return *text;
  };
  Downloader_id = Clamp<std::int32_t>(ParseLeadingInteger(label(L"Downloader_id")));
  Software_id = Clamp<std::int32_t>(ParseLeadingInteger(label(L"Software_id")));
  Site_id = Clamp<std::int32_t>(ParseLeadingInteger(label(L"Site_id")));
  Language_id = Clamp<std::int32_t>(ParseLeadingInteger(label(L"Language_id")));
  Software_name = label(L"Software_name");
  Software_version = label(L"Software_version");
  Process_name = label(L"Process_name");
  Install_url = label(L"Install_url");
  Download_url = label(L"Download_url");
  Extra_download_url = label(L"Extra_download_url");
  Banner_url = label(L"Banner_url");
  Licensefile_url = label(L"Licensefile_url");
  Md5 = label(L"Md5");
  Filesize = ParseLeadingInteger(label(L"Filesize"));
  Md5_extra = label(L"Md5_extra");
  Cnet_download_url = label(L"Cnet_download_url");

  loadState = kLoaded;
  loadSource = LoadSource::File;
  // Set by hand, as no label is read for it.
  Downloader_type = 3;
  fillUrlList();
  return 1;
}

// Download_url comes before Extra_download_url. Empty addresses are left out, so the list may hold
// none, one or two entries.
void CConfigure::fillUrlList() {
  if (!Download_url.empty()) urlList.push_back(Download_url);
  if (!Extra_download_url.empty()) urlList.push_back(Extra_download_url);
}

int CConfigure::printContent() {
  switch (loadSource) {
    case LoadSource::File:
      LOG(INFO) << " Configure Load From File! ";
      break;
    case LoadSource::Xml:
      LOG(INFO) << " Configure Load From XML! ";
      break;
    default:
      LOG(INFO) << " Configure Load From Nothing! ";
      break;
  }
  LOG(INFO) << " [File ContentLength]: " << Filesize;
  LOG(INFO) << " [Downloader Id]: " << Downloader_id;
  LOG(INFO) << " [SoftWare Id]: " << Software_id;
  LOG(INFO) << " [Site Id]: " << Site_id;
  LOG(INFO) << " [Language Id]: " << Language_id;
  LOG(INFO) << " [Software Name]: " << ForLog(Software_name);
  LOG(INFO) << " [Software Version]: " << ForLog(Software_version);
  LOG(INFO) << " [Remote Path]: " << ForLog(Download_url);
  LOG(INFO) << " [MD5 String]: " << ForLog(Md5);
  LOG(INFO) << " [Process Name]: " << ForLog(Process_name);
  LOG(INFO) << " [Install Url]: " << ForLog(Install_url);
  LOG(INFO) << " [Banner Url]: " << ForLog(Banner_url);
  LOG(INFO) << " [Licensefile Url]: " << ForLog(Licensefile_url);
  LOG(INFO) << " [Extra Download Url]: " << ForLog(Extra_download_url);
  LOG(INFO) << " [Cnet Download Url]: " << ForLog(Cnet_download_url);
  LOG(INFO) << " [MD5 Extra String]: " << ForLog(Md5_extra);
  return 1;
}

// The layout is read here, on the caller's thread. The background task gets copies of the three
// numbers and never touches the layout. A missing id becomes 0.
ProductConfigurationLoad::ProductConfigurationLoad(const ILabelTextSource& layout) {
  const auto id = [&layout](const wchar_t* name) {
    return Clamp<std::int32_t>(ParseLeadingInteger(layout.labelText(name).value_or(L"")));
  };
  auto fromServer = [downloaderId = id(L"Downloader_id"), languageId = id(L"Language_id"),
                     siteId = id(L"Site_id")] {
    auto config = std::make_unique<CConfigure>(downloaderId, languageId, siteId);
    // At most three rounds, one straight after the other, ending at the first answer that parses.
    // loadFromXml() can therefore fill urlList only once per object.
    for (int round = 0; config->loadState != CConfigure::kLoaded && round < kServerRounds;
         ++round) {
      config->loadFromServer();
      config->loadFromXml();
    }
    return config;
  };
  try {
    // A future from std::async waits in its destructor, so dropping this object without Finish()
    // still blocks until the requests end.
    fromServer_ = std::async(std::launch::async, fromServer);
  } catch (const std::system_error&) {
    // No thread to be had: the requests run in Finish(), on the caller's thread.
    fromServer_ = std::async(std::launch::deferred, fromServer);
  }
}

// To be called once, since get() empties the future. It blocks until the rounds are over and
// rethrows an exception thrown in them.
std::unique_ptr<CConfigure> ProductConfigurationLoad::Finish(const ILabelTextSource& layout) {
  std::unique_ptr<CConfigure> config = fromServer_.get();
  if (config->loadState != CConfigure::kLoaded) config->loadFromFile(layout);
  return config;
}

// For callers with nothing to do meanwhile: starts the load and waits for it in the same
// expression.
std::unique_ptr<CConfigure> LoadProductConfiguration(const ILabelTextSource& layout) {
  return ProductConfigurationLoad(layout).Finish(layout);
}
