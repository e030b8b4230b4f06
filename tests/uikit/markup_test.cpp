// Inline markup: parsing, rendering with Pango, link hit-testing, and shaping of every script
// the installer's languages use.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>
#include <tuple>

#include "uikit/image.h"
#include "uikit/markup.h"

namespace {

using Kind = uikit::MarkupSpan::Kind;

TEST(Markup, ParsesTagsIntoTextAndSpans) {
  auto parsed = uikit::ParseMarkup("{f 1}{c #000000}I agree{/c}{/f} {a}{u}Licence{/u}{/a}{n}x{p}y");
  EXPECT_EQ(parsed.text, "I agree Licence\nx\ny");
  ASSERT_EQ(parsed.spans.size(), 4u);
  // Spans are listed as they close.
  EXPECT_EQ(parsed.spans[0].kind, Kind::Color);
  EXPECT_EQ(parsed.spans[0].color, 0xFF000000u);
  EXPECT_EQ(parsed.spans[1].kind, Kind::Font);
  EXPECT_EQ(parsed.spans[1].font, 1);
  EXPECT_EQ(parsed.spans[1].begin, 0u);
  EXPECT_EQ(parsed.spans[1].end, 7u);
  EXPECT_EQ(parsed.spans[2].kind, Kind::Underline);
  EXPECT_EQ(parsed.spans[3].kind, Kind::Link);
  EXPECT_EQ(parsed.text.substr(parsed.spans[3].begin, parsed.spans[3].end - parsed.spans[3].begin),
            "Licence");
}

TEST(Markup, ToleratesStrayUnknownAndUnclosedTags) {
  struct Case {
    const char* markup;
    const char* text;
    std::size_t spans;
  };
  const Case cases[] = {
      {"{f 1}Text{/c}{/f}", "Text", 1},              // a closing tag without its opening one
      {"{x}y{/x}", "{x}y{/x}", 0},                   // unknown tags stay as text
      {"{f}no number{/f}", "{f}no number", 0},       // malformed opening shown; close ignored
      {"{u}open to the end", "open to the end", 1},  // unclosed span ends at the end
      {"{a target}go{/a}", "go", 1},                 // a link with a target
      {"#@!SoftwareName#@! is here", "#@!SoftwareName#@! is here", 0},
      {"{c #@!ThemeColor#@!}x{/c}", "x", 1},  // unfilled colour still pairs
      {"a { b } c {", "a { b } c {", 0},
      {"{{n}}", "{\n}", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup);
    auto parsed = uikit::ParseMarkup(c.markup);
    EXPECT_EQ(parsed.text, c.text);
    EXPECT_EQ(parsed.spans.size(), c.spans);
  }
  EXPECT_EQ(uikit::ParseMarkup("{a target}go{/a}").spans[0].target, "target");

  // A closing tag closes the innermost open span of its kind; spans come in closing order, the
  // ones still open at the end after them in opening order.
  auto parsed = uikit::ParseMarkup("{b}x{i}{b}y{/b}z{/b}{u}w{c #FF0000}v");
  ASSERT_EQ(parsed.text, "xyzwv");
  using Kind = uikit::MarkupSpan::Kind;
  std::vector<std::tuple<Kind, std::size_t, std::size_t>> spans;
  for (const auto& span : parsed.spans) spans.emplace_back(span.kind, span.begin, span.end);
  EXPECT_EQ(spans, (std::vector<std::tuple<Kind, std::size_t, std::size_t>>{{Kind::Bold, 1, 2},
                                                                            {Kind::Bold, 0, 3},
                                                                            {Kind::Italic, 1, 5},
                                                                            {Kind::Underline, 3, 5},
                                                                            {Kind::Color, 4, 5}}));
}

// Runs fn in a child process; false when it fails or has not finished by the deadline.
bool FinishesInChild(const std::function<bool()>& fn, std::chrono::seconds deadline) {
  pid_t child = fork();
  if (child == 0) _exit(fn() ? 0 : 1);
  auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Markup, HostileTextsParseInOnePass) {
  // Each takes well under a second in one pass and many minutes when every brace scans the
  // rest of the text or every closing tag scans every open span; the deadline is far from both.
  const std::size_t n = 500000;
  auto repeat = [](const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  const std::string braces(4 * n, '{');
  const std::string unmatched = repeat("{b}", n) + repeat("{/i}", n);
  EXPECT_TRUE(FinishesInChild(
      [&] {
        auto parsedBraces = uikit::ParseMarkup(braces);
        auto parsedUnmatched = uikit::ParseMarkup(unmatched);
        return parsedBraces.text == braces && parsedBraces.spans.empty() &&
               parsedUnmatched.text.empty() && parsedUnmatched.spans.empty();
      },
      std::chrono::seconds(60)));
}

uikit::TextStyle LinkStyle() {
  static const std::map<int, uikit::FontSpec> fonts = {{1, {"Noto Sans", 20, true}}};
  uikit::TextStyle style;
  style.font = {"Noto Sans", 14};
  style.markup = true;
  style.wrap = true;
  style.valign = uikit::VAlign::Top;
  style.linkColor = 0xFF0000FF;
  style.fonts = &fonts;
  return style;
}

TEST(Markup, HitTestsLinksWhereTheyAreDrawn) {
  const std::string text = "Plain words then {a first}one{/a} and {a second}two{/a}";
  uikit::TextStyle style = LinkStyle();
  uikit::Rect rect{10, 10, 400, 60};
  auto picture = uikit::Image::Create(420, 80);
  cairo_t* cr = cairo_create(picture->surface());
  uikit::DrawText(cr, rect, text, style);
  cairo_destroy(cr);

  // Find the columns painted in the link colour; clicks there hit a link, others do not.
  std::vector<int> blueColumns;
  for (int x = 0; x < picture->width(); ++x) {
    for (int y = 10; y < 40; ++y) {
      uikit::Color c = picture->PixelAt(x, y);
      if ((c >> 24) > 200 && (c & 0xFF) > 150 && ((c >> 16) & 0xFF) < 80) {
        blueColumns.push_back(x);
        break;
      }
    }
  }
  ASSERT_FALSE(blueColumns.empty());
  auto first = uikit::HitTestLink(rect, text, style, {blueColumns.front() + 1, 18});
  EXPECT_EQ(first.index, 0);
  EXPECT_EQ(first.target, "first");
  EXPECT_EQ(first.text, "one");
  auto second = uikit::HitTestLink(rect, text, style, {blueColumns.back() - 1, 18});
  EXPECT_EQ(second.index, 1);
  EXPECT_EQ(second.target, "second");
  EXPECT_EQ(uikit::HitTestLink(rect, text, style, {12, 18}).index, -1);   // "Plain"
  EXPECT_EQ(uikit::HitTestLink(rect, text, style, {300, 55}).index, -1);  // below the text
  style.markup = false;
  EXPECT_EQ(uikit::HitTestLink(rect, text, style, {blueColumns.front() + 1, 18}).index, -1);
}

TEST(Markup, WrapsInMultiLineBoxesAndUsesLayoutFonts) {
  uikit::TextStyle style = LinkStyle();
  const std::string text = "one two three four five six seven eight nine ten eleven twelve";
  uikit::Size narrow = uikit::MeasureText(text, style, 120);
  uikit::Size wide = uikit::MeasureText(text, style, 2000);
  EXPECT_LE(narrow.cx, 120);
  EXPECT_GT(narrow.cy, 2 * wide.cy);
  uikit::Size big = uikit::MeasureText("{f 1}Tall{/f}", style, 0);
  uikit::Size small = uikit::MeasureText("Tall", style, 0);
  EXPECT_GT(big.cy, small.cy);
  EXPECT_EQ(uikit::MeasureText("a{n}b", style, 0).cy, uikit::MeasureText("a\nb", style, 0).cy);
}

// Every script of the 17 interface languages shapes with installed fonts (no missing glyphs).
TEST(Markup, ShapesEveryLanguageScript) {
  const char* samples[] = {"Install Setting",
                           "インストール設定",
                           "安装设置",
                           "Configuración",
                           "Installationseinstellung",
                           "Paramètres d'installation",
                           "Настройки установки",
                           "Configuração",
                           "إعدادات التثبيت",
                           "Impostazioni",
                           "安裝設定",
                           "설치 설정",
                           "Installatie-instellingen",
                           "Pengaturan Instalasi",
                           "Kurulum Ayarları",
                           "इंस्टॉलेशन सेटिंग",
                           "การตั้งค่าการติดตั้ง"};
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(surface);
  for (const char* sample : samples) {
    SCOPED_TRACE(sample);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Microsoft YaHei,Noto Sans 12");
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, sample, -1);
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0);
    pango_font_description_free(font);
    g_object_unref(layout);
  }

  // Arabic runs right to left: its first character lies to the right of its last.
  PangoLayout* arabic = pango_cairo_create_layout(cr);
  const std::string word = "إعدادات";
  pango_layout_set_text(arabic, word.c_str(), -1);
  PangoRectangle first, last;
  pango_layout_index_to_pos(arabic, 0, &first);
  pango_layout_index_to_pos(arabic, static_cast<int>(word.size()) - 2, &last);
  EXPECT_GT(first.x, last.x);
  g_object_unref(arabic);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace
