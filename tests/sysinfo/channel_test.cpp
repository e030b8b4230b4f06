/*
 * Runs a table of site numbers and download addresses through the traffic type and channel
 * lookups, then a second table of addresses through the CDN check. The first table is a
 * parameterised suite, so each row runs and reports as a test of its own. The second is a plain
 * loop that names the failing address in its message. No state is shared between the cases.
 */
#include "sysinfo/channel.h"

#include <gtest/gtest.h>

namespace {

struct ChannelCase {
  int siteId;
  const char* url;
  const char* trafficType;
  const char* channel;
};

class ChannelTable : public testing::TestWithParam<ChannelCase> {};

// The traffic type is looked up from the site number alone, while the channel may also depend on
// the address.
TEST_P(ChannelTable, TrafficTypeAndChannel) {
  const ChannelCase& c = GetParam();
  EXPECT_EQ(sysinfo::GetTrafficType(c.siteId), c.trafficType);
  EXPECT_EQ(sysinfo::GetChannelCode(c.siteId, c.url), c.channel);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, ChannelTable,
    testing::Values(ChannelCase{0, "", "SEO", "0"}, ChannelCase{-5, "http://x/", "SEO", "-5"},
                    ChannelCase{101, "http://x/_bing_.exe", "SEO", "LR"},
                    ChannelCase{102, "", "SEO", "Vexamo"}, ChannelCase{103, "", "SEO", "Tool"},
                    ChannelCase{105, "", "SEO", "Card"},
                    ChannelCase{106, "http://x/Setup_Bing_1.exe", "PPC", "Bing"},
                    ChannelCase{106, "http://x/setup_BING.exe", "PPC", "Bing"},
                    ChannelCase{106, "http://x/setup_yahoo_bing.exe", "PPC", "Bing"},
                    ChannelCase{106, "http://x/setup_yahoo_x_bing.exe", "PPC", "Bing"},
                    ChannelCase{106, "http://x/setup_YAHOO.exe", "PPC", "Yahoo"},
                    ChannelCase{106, "http://x/setup_bingo.exe", "PPC", "LRNET"},
                    ChannelCase{106, "", "PPC", "LRNET"}, ChannelCase{111, "", "SEO", "Plumecrest"},
                    ChannelCase{114, "", "SEO", "KV"}, ChannelCase{116, "", "PPC", "KVNET"},
                    ChannelCase{118, "", "SEO", "ZHCN"}, ChannelCase{123, "", "SEO", "Brisklet"},
                    ChannelCase{124, "http://x/setup_quarrixbing.exe", "SEO", "Quarrix"},
                    ChannelCase{125, "", "PPC", "BriskletNet"},
                    ChannelCase{126, "http://x/Setup_QuarrixBing.exe", "PPC", "quarrixnet-bing"},
                    ChannelCase{126, "http://x/setup_quarrixbing_.exe", "PPC", "quarrixnet"},
                    ChannelCase{127, "", "SEO", "ORVCN"}, ChannelCase{128, "", "SEO", "128"}),
    [](const testing::TestParamInfo<ChannelCase>& info) {
      // Test names may hold only letters, digits and underscores, so a negative number is written
      // as 0; the index keeps the repeated 106 rows apart. The second row becomes Site1_0.
      return "Site" + std::to_string(info.index) + "_" +
             std::to_string(info.param.siteId < 0 ? 0 : info.param.siteId);
    });

// The dot after the mark counts: /cdn.exe and mydl. match, /cdn/dl does not.
TEST(IsCdnUrl, MarksAnywhereCaseSensitiveBothWidths) {
  const struct {
    const char* address;
    bool cdn;
  } cases[] = {
      {"http://dl.example.com/setup.exe", true},   {"http://cdn.example.com/a", true},
      {"http://example.com/cdn.exe", true},        {"http://mydl.example.com/", true},
      {"http://CDN.example.com/setup.exe", false}, {"http://DL.example.com/", false},
      {"http://example.com/cdn/dl", false},        {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sysinfo::IsCdnUrl(std::string(c.address)), c.cdn) << c.address;
    const std::string narrow(c.address);
    // Widening char by char is enough here because the addresses are plain ASCII.
    EXPECT_EQ(sysinfo::IsCdnUrl(std::wstring(narrow.begin(), narrow.end())), c.cdn) << c.address;
  }
}

}  // namespace
