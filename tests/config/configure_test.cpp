// The product configuration against the stand-in of the maker's services, with the shipped
// embedded configuration as the fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "config/configure.h"
#include "diaglog/diagnostic_log.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "standin_client.h"
#include "test_support.h"

namespace {

using test_support::ServiceStandIn;

// The ids are the shipped layout's, each padded with zeros to eight digits. SoftWareID carries
// 188, which is the layout's Downloader_id; its Software_id is 0.
const std::string kQuery = "LanguageId=00001033&SoftWareID=00000188&SiteID=00000127";

std::string ShippedLayoutText() {
  return test_support::ReadFile(test_support::SourceDir() + "/skin/configure/configure.xml");
}

// Only the first occurrence of `from` is replaced, and it must be in the shipped text: with npos
// from find, replace throws std::out_of_range, so a changed layout stops the test instead of
// letting it run on unedited text.
LayoutXmlLabels ShippedLayout(const std::string& from = {}, const std::string& to = {}) {
  std::string xml = ShippedLayoutText();
  if (!from.empty()) xml.replace(xml.find(from), from.size(), to);
  LayoutXmlLabels layout;
  EXPECT_TRUE(layout.loadText(xml));
  return layout;
}

// std::getline drops each line feed and gives no extra entry for a final one, so the count equals
// the number of lines written; an empty text gives no entries.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The messages of the diagnostic log's records ("<date time>--[Thread](<id>) <message>").
std::vector<std::string> LogMessages(const std::string& path) {
  std::vector<std::string> messages;
  for (const std::string& line : Lines(test_support::ReadFile(path))) {
    // The first ") " closes the thread field. Only those two characters are skipped, so a message
    // keeps its own leading space, as in " Configure Load From XML! ". A line without the mark is
    // kept whole and still shows up in comparisons.
    const auto start = line.find(") ");
    messages.push_back(start == std::string::npos ? line : line.substr(start + 2));
  }
  return messages;
}

class ConfigureTest : public ::testing::Test {
 protected:
  // The name is appended without a separator, so this relies on the folder's text ending in one.
  std::string requestLogPath() const {
    return platform::ToAnsi(platform::GetTempFolder()) + "LR_GetDownloaderInfo.log";
  }
  // The request log, one entry per pair of lines, checking the lines' form.
  std::vector<std::string> requestLogResults() const {
    std::vector<std::string> results;
    const auto lines = Lines(test_support::ReadFile(requestLogPath()));
    const std::string stamp = "9999-99-99 99:99:99 ";
    const std::string returned = "GetDownloaderInfo return ";
    // Stopping at i + 1 keeps lines[i + 1] in range when the count is odd; the leftover line is
    // then reported by the parity check after the loop.
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
      EXPECT_TRUE(test_support::MatchesMask(lines[i], stamp + "GetDownloaderInfo...")) << lines[i];
      const std::string& second = lines[i + 1];
      // The result is whatever follows the fixed text, so the mask below really tests only the
      // stamp and wording. The std::min keeps substr from throwing on a short line, which then
      // fails the mask instead.
      const std::string result = second.substr(std::min(second.size(), (stamp + returned).size()));
      EXPECT_TRUE(test_support::MatchesMask(second, stamp + returned + result)) << second;
      results.push_back(result);
    }
    EXPECT_EQ(lines.size() % 2, 0u);
    return results;
  }
  // printContent's records in a fresh diagnostic log file.
  std::vector<std::string> printed(CConfigure& config) const {
    // A new number per call gives each call its own file, so records of an earlier call are not
    // read again. The counter is mutable because this method is const.
    const std::string path = system.root() + "/diagnostic" + std::to_string(++logs_) + ".log";
    ConfigureDiagnosticLog(platform::ToWide(path));
    config.printContent();
    return LogMessages(path);
  }

  // Members are built in this order and destroyed in reverse: environment takes standIn, so
  // standIn must be declared before it and outlives it.
  test_support::RedirectedSystem system;
  ServiceStandIn standIn;
  test_support::StandInEnvironment environment{standIn};
  mutable int logs_ = 0;
};

TEST_F(ConfigureTest, ServerAnswerWins) {
  const auto config = LoadProductConfiguration(ShippedLayout());
  EXPECT_EQ(config->loadState, 2);
  EXPECT_EQ(config->loadSource, LoadSource::Xml);
  EXPECT_EQ(config->Software_id, 4201);
  EXPECT_EQ(config->Language_id, 1033);
  EXPECT_EQ(config->Software_name, L"Lumarest Studio");
  EXPECT_EQ(config->Software_version, L"2.4.1.0");
  EXPECT_EQ(config->Filesize, 48234496);
  EXPECT_EQ(config->Md5, L"0123456789abcdef0123456789abcdef");
  EXPECT_EQ(config->urlList, (std::vector<std::wstring>{
                                 L"https://dl.lumarest.com/studio/LumarestStudio_x64.exe",
                                 L"https://download.lumarest.com/studio/LumarestStudio_x64.exe"}));
  ASSERT_NE(config->serverResponse, nullptr);

  const auto requests = standIn.requests();
  // Fatal on purpose, since requests[0] is read next. One request also shows that a good answer
  // ends the rounds at once.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/QueryDownloader");
  EXPECT_EQ(requests[0].query, kQuery);
  EXPECT_EQ(requestLogResults(), std::vector<std::string>{"0"});
  EXPECT_EQ(printed(*config).at(0), " Configure Load From XML! ");
}

TEST_F(ConfigureTest, ServiceDownFallsBackToTheEmbeddedFile) {
  standIn.setBehaviour("/QueryDownloader", "fail");
  const auto config = LoadProductConfiguration(ShippedLayout());
  EXPECT_EQ(standIn.requests().size(), 9u) << "three rounds of three attempts";
  // The log gets one entry per round, not per attempt: nine requests leave three entries, each
  // with -1, where a success leaves 0.
  EXPECT_EQ(requestLogResults(), std::vector<std::string>(3, "-1"));
  EXPECT_EQ(config->loadSource, LoadSource::File);
  EXPECT_EQ(config->serverResponse, nullptr);
  // The whole list is compared, so order and count matter as well. The length is 0 because the
  // layout's Filesize is empty text, and the empty values are still printed, each with its label.
  EXPECT_EQ(
      printed(*config),
      (std::vector<std::string>{
          " Configure Load From File! ",
          " [File ContentLength]: 0",
          " [Downloader Id]: 188",
          " [SoftWare Id]: 0",
          " [Site Id]: 127",
          " [Language Id]: 1033",
          " [Software Name]: Lumarest Studio",
          " [Software Version]: 1.0.0.0",
          " [Remote Path]: https://dl.lumarest.com/studio/LumarestStudio_x64.exe",
          " [MD5 String]: ",
          " [Process Name]: LumarestStudio",
          " [Install Url]: ",
          " [Banner Url]: ",
          " [Licensefile Url]: ",
          " [Extra Download Url]: https://download.lumarest.com/studio/LumarestStudio_x64.exe",
          " [Cnet Download Url]: ",
          " [MD5 Extra String]: ",
      }));
}

// An id of "0" and an empty one are treated alike. The three rounds still run and each logs -1,
// but nothing is sent.
TEST_F(ConfigureTest, ZeroIdSendsNoRequest) {
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {R"("Language_id" text="1033")", R"("Language_id" text="0")"},
           {R"("Site_id" text="127")", R"("Site_id" text="")"}}) {
    // Entries are appended to the log, so without this the second case would find six of them
    // instead of its own three.
    std::filesystem::remove(requestLogPath());
    const auto config = LoadProductConfiguration(ShippedLayout(from, to));
    EXPECT_TRUE(standIn.requests().empty()) << to;
    EXPECT_EQ(requestLogResults(), std::vector<std::string>(3, "-1")) << to;
    EXPECT_EQ(config->loadSource, LoadSource::File) << to;
  }
}

TEST_F(ConfigureTest, UnreadableAnswersAreRetriedThenTheFileIsRead) {
  const std::string unreadable[] = {"not xml at all <", "", "<?xml version=\"1.0\"?>",
                                    "<!-- only a comment -->"};
  for (const std::string& answer : unreadable) {
    // The requests add up over the loop, so they are cleared to let each answer be counted alone.
    // Three are expected here, not nine: an answer that arrives but cannot be read uses up its
    // round, while a failed transfer is tried three times within it.
    standIn.clearRequests();
    standIn.setBehaviour("/QueryDownloader", "body", 0, 0, answer);
    const auto config = LoadProductConfiguration(ShippedLayout());
    EXPECT_EQ(standIn.requests().size(), 3u) << answer;
    EXPECT_EQ(config->loadSource, LoadSource::File) << answer;
  }
  standIn.setBehaviour("/QueryDownloader", "garbage");
  EXPECT_EQ(LoadProductConfiguration(ShippedLayout())->loadSource, LoadSource::File);
}

TEST_F(ConfigureTest, AnswerElementsAreReadByTheirRules) {
  // 300 letters are well over the limit of 259 checked below. The answer also has an arbitrary
  // root name and an unknown element, neither of which may stop the other values from being read.
  const std::string longName(300, 'n');
  standIn.setBehaviour(
      "/QueryDownloader", "body", 0, 0,
      "<AnyRoot><Software_id>12abc</Software_id><Site_id>99999999999</Site_id>"
      "<Filesize>5000000000</Filesize><Downloader_type> 4 </Downloader_type>"
      "<Language_id>7</Language_id><Unknown>x</Unknown><Md5/><Md5_extra></Md5_extra>"
      "<Process_name>Tool &amp; Co</Process_name><Software_name>" +
          longName +
          "</Software_name><Extra_download_url>https://e.example/x.exe"
          "</Extra_download_url></AnyRoot>");
  const auto config = LoadProductConfiguration(ShippedLayout());
  EXPECT_EQ(config->loadSource, LoadSource::Xml);
  // Answers are read more strictly than the embedded file, where " 77abc" counts as 77: here
  // "12abc" is rejected as a whole and the earlier 0 stays.
  EXPECT_EQ(config->Software_id, 0) << "not an integer: unchanged";
  EXPECT_EQ(config->Site_id, 127) << "beyond 32 bits: unchanged";
  // Also beyond 32 bits, but this field is wider, so 5000000000 is taken while the 99999999999 for
  // Site_id is not.
  EXPECT_EQ(config->Filesize, 5000000000);
  EXPECT_EQ(config->Downloader_type, 4);
  EXPECT_EQ(config->Language_id, 1033) << "the request's language stays";
  EXPECT_EQ(config->Process_name, L"Tool & Co");
  EXPECT_EQ(config->Software_name, std::wstring(259, L'n'));
  // The answer has no Download_url, and the layout's address is not used to fill the gap. The
  // empty address is left out of urlList, so the extra one is its only entry.
  EXPECT_EQ(config->Download_url, L"");
  EXPECT_EQ(config->urlList, std::vector<std::wstring>{L"https://e.example/x.exe"});
}

TEST_F(ConfigureTest, SoftwareNameLimitCountsUtf16UnitsAndKeepsCharactersWhole) {
  // 258 letters and one character outside the BMP (two UTF-16 units) make 260 units.
  standIn.setBehaviour(
      "/QueryDownloader", "body", 0, 0,
      "<r><Software_name>" + std::string(258, 'a') + "\xF0\x9F\x98\x80</Software_name></r>");
  const auto config = LoadProductConfiguration(ShippedLayout());
  // Cutting at 259 units would split the last character's pair, so it is dropped whole and 258
  // letters remain. Where wchar_t has 32 bits the name is only 259 elements long, so counting
  // those would wrongly let it through.
  EXPECT_EQ(config->Software_name, std::wstring(258, L'a'));

  // The literal is split after \x9C because the following "be" would otherwise be read as more hex
  // digits of the escape. The two bytes are the UTF-8 form of U+00DC.
  standIn.setBehaviour("/QueryDownloader", "body", 0, 0,
                       "<r><Software_name>Lumarest \xC3\x9C"
                       "ber</Software_name></r>");
  EXPECT_EQ(LoadProductConfiguration(ShippedLayout())->Software_name, L"Lumarest \u00DCber");
}

TEST_F(ConfigureTest, UnwritableRequestLogDoesNotStopTheRequest) {
  std::filesystem::create_directories(requestLogPath());  // a folder where the file should be
  const auto config = LoadProductConfiguration(ShippedLayout());
  EXPECT_EQ(config->loadSource, LoadSource::Xml);
  EXPECT_EQ(standIn.requests().size(), 1u);
}

// The temporary folder is shared: a link planted under the log's name is not followed.
TEST_F(ConfigureTest, RequestLogIsNeverWrittenThroughALink) {
  const std::string victim = system.root() + "/victim";
  test_support::WriteFile(victim, "untouched");
  // The link needs an existing folder to sit in, and nothing has written the request log yet in
  // this test.
  std::filesystem::create_directories(std::filesystem::path(requestLogPath()).parent_path());
  std::filesystem::create_symlink(victim, requestLogPath());
  const auto config = LoadProductConfiguration(ShippedLayout());
  EXPECT_EQ(config->loadSource, LoadSource::Xml);
  EXPECT_EQ(test_support::ReadFile(victim), "untouched");
}

// Whatever the server's values hold, each is logged inside its own record.
TEST_F(ConfigureTest, ServerValuesCannotAddLogRecords) {
  // Built to look like a complete record. The &#10; before it in the answer becomes a real line
  // feed once the XML is parsed, so written raw it would start a line of its own.
  const std::string forged = "2024-01-01 00:00:00,000--[Thread](1)  [MD5 String]: forged";
  standIn.setBehaviour("/QueryDownloader", "body", 0, 0,
                       "<r><Software_version>2.4.1.0&#10;" + forged +
                           "</Software_version><Site_id>1&#13;&#10;2</Site_id>"
                           "<Process_name>Tool&#9;&#27;[2J</Process_name></r>");
  const std::string path = system.root() + "/answer.log";
  // Set before loading, because the record about the bad Site_id comes from the load and is not
  // among those of printContent.
  ConfigureDiagnosticLog(platform::ToWide(path));
  const auto config = LoadProductConfiguration(ShippedLayout());
  ASSERT_EQ(config->loadSource, LoadSource::Xml);
  // The stored value keeps its line feed; escaping is applied only when the value is logged.
  EXPECT_EQ(config->Software_version, L"2.4.1.0\n" + platform::FromUtf8(forged));
  config->printContent();

  // 23 characters cover date, time and milliseconds. This catches a broken-off line without a time
  // stamp; the forged text has a valid one, so the whole-message counts below are what would
  // expose it.
  for (const std::string& line : Lines(test_support::ReadFile(path)))
    EXPECT_TRUE(test_support::MatchesMask(line.substr(0, 23), "9999-99-99 99:99:99,999")) << line;
  const auto messages = LogMessages(path);
  // Compares whole messages, so a record split by a raw line feed counts as 0 rather than matching
  // in part.
  const auto logged = [&](const std::string& message) {
    return std::count(messages.begin(), messages.end(), message);
  };
  EXPECT_EQ(logged(" [Configure Value Not A Number]: Site_id = 1\\r\\n2"), 1);
  EXPECT_EQ(logged(" [Software Version]: 2.4.1.0\\n" + forged), 1);
  EXPECT_EQ(logged(" [Process Name]: Tool\\t\\x1B[2J"), 1);
  EXPECT_EQ(logged(" [MD5 String]: "), 1);
}

// Labels held in memory, so a test can set each one freely. A missing name gives nullopt and a
// present but empty one gives empty text, the same distinction LayoutXmlLabels makes.
class MapLabels : public ILabelTextSource {
 public:
  explicit MapLabels(std::map<std::wstring, std::wstring> labels) : labels_(std::move(labels)) {}
  std::optional<std::wstring> labelText(const std::wstring& name) const override {
    const auto found = labels_.find(name);
    if (found == labels_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::wstring, std::wstring> labels_;
};

TEST_F(ConfigureTest, EmbeddedFileEdgeCases) {
  // The arguments are the downloader, language and site ids, in that order. They and the leftovers
  // set below must all be replaced by the load, even where the label is empty or missing.
  CConfigure config(188, 1033, 127);
  config.Downloader_type = 5;
  config.Extra_download_url = L"left over";
  config.urlList = {L"left over"};
  const MapLabels labels({{L"Downloader_id", L" 77abc"},
                          {L"Software_id", L"-3"},
                          {L"Site_id", L""},
                          {L"Filesize", L"123456789012"},
                          {L"Cnet_download_url", L"https://page.example/dl"},
                          {L"Md5_extra", L""},
                          {L"Download_url", L""},
                          {L"Extra_download_url", L""}});
  EXPECT_EQ(config.loadFromFile(labels), 1);
  EXPECT_EQ(config.loadState, 2);
  EXPECT_EQ(config.loadSource, LoadSource::File);
  // No label gives this value: loading from the file sets 3 itself and does not keep the earlier
  // 5.
  EXPECT_EQ(config.Downloader_type, 3);
  EXPECT_EQ(config.Downloader_id, 77);
  EXPECT_EQ(config.Software_id, -3);
  EXPECT_EQ(config.Site_id, 0);
  EXPECT_EQ(config.Language_id, 0) << "missing label: empty text";
  EXPECT_EQ(config.Filesize, 123456789012);
  EXPECT_EQ(config.Cnet_download_url, L"https://page.example/dl");
  EXPECT_EQ(config.Md5_extra, L"");
  // Both download addresses are empty, so the old entry goes and nothing takes its place; the Cnet
  // address is not added to the list.
  EXPECT_TRUE(config.urlList.empty());
  const auto messages = printed(config);
  EXPECT_EQ(messages.at(1), " [File ContentLength]: 123456789012");
}

// White space and one sign may come before the digits, and reading stops at the first other
// character, so "0x1A" gives 0. Without digits right after the sign the result is 0 too, and
// values beyond 64 bits are held at the nearest limit.
TEST(ParseLeadingInteger, Table) {
  const std::pair<std::wstring, std::int64_t> cases[] = {
      {L"188", 188},
      {L"  12", 12},
      {L"\t+5", 5},
      {L"-3x", -3},
      {L"abc", 0},
      {L"", 0},
      {L"- 4", 0},
      {L"0x1A", 0},
      {L"99999999999999999999", INT64_MAX},
      {L"-99999999999999999999", INT64_MIN},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(ParseLeadingInteger(text), value) << platform::ToUtf8(text);
}

TEST(LayoutXmlLabels, ShippedConfigurationHasEveryKey) {
  LayoutXmlLabels layout;
  ASSERT_TRUE(layout.loadFile(
      platform::ToWide(test_support::SourceDir() + "/skin/configure/configure.xml")));
  const std::map<std::wstring, std::wstring> shipped = {{L"Downloader_id", L"188"},
                                                        {L"Software_id", L"0"},
                                                        {L"Site_id", L"127"},
                                                        {L"Language_id", L"1033"},
                                                        {L"Software_version", L"1.0.0.0"},
                                                        {L"Gif_duration", L"3"},
                                                        {L"Software_name", L"Lumarest Studio"},
                                                        {L"Process_name", L"LumarestStudio"}};
  for (const auto& [key, value] : shipped)
    EXPECT_EQ(layout.labelText(key), value) << platform::ToUtf8(key);
  // The addresses need only be present and not empty, so they can change without breaking this
  // test.
  EXPECT_FALSE(layout.labelText(L"Download_url").value_or(L"").empty());
  EXPECT_FALSE(layout.labelText(L"Extra_download_url").value_or(L"").empty());
  // These labels must exist with empty text: a missing one would give nullopt, which does not
  // equal an empty string.
  for (const wchar_t* empty :
       {L"Install_url", L"Banner_url", L"Licensefile_url", L"Md5", L"Filesize", L"ProductSize",
        L"Cnet_download_url", L"Md5_extra", L"product_url_english", L"product_url_japanese",
        L"product_url_german", L"product_url_russian", L"product_url_french",
        L"product_url_spanish", L"product_url_portuguese", L"product_url_italiano",
        L"product_url_chinesesimp", L"product_url_chinesetrad"})
    EXPECT_EQ(layout.labelText(empty), std::wstring()) << platform::ToUtf8(empty);
  EXPECT_EQ(layout.labelText(L"Downloader_type"), std::nullopt);
}

TEST(LayoutXmlLabels, NamedElementsAtAnyDepthFirstWins) {
  LayoutXmlLabels layout;
  ASSERT_TRUE(layout.loadText(
      R"(<Window><Label name="a" text="one"/><HorizontalLayout><Label name="b"/>)"
      R"(<Text name="a" text="two"/><Label name="c" text="&#xDC;ber"/></HorizontalLayout></Window>)"));
  // Both elements named "a" count, whatever their type or depth, and the earlier one in the
  // document wins over "two".
  EXPECT_EQ(layout.labelText(L"a"), L"one");
  EXPECT_EQ(layout.labelText(L"b"), L"");
  EXPECT_EQ(layout.labelText(L"c"), L"\u00DCber");
  EXPECT_EQ(layout.labelText(L"d"), std::nullopt);

  // The Label is never closed, so parsing fails. The failed load also discards the labels of the
  // earlier one, so no stale value can be read afterwards.
  EXPECT_FALSE(layout.loadText("<Window><Label name=\"a\" text=\"x\"></Window>"));
  EXPECT_EQ(layout.labelText(L"a"), std::nullopt);
  EXPECT_FALSE(layout.loadFile(L"/nonexistent/configure.xml"));
}

}  // namespace
