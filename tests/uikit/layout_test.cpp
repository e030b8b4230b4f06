// Reading layouts: includes, nesting, tab pages, attributes, geometry, mirroring for right-to-left
// windows, and clear errors for broken skins; skins from folders, zip files and the linked-in
// resource.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"
#include "uikit/paint_manager.h"
#include "uikit_test_util.h"

namespace {

using uikit_test::LoadMain;

// LoadMain puts the shared test skin into the manager, so the expected numbers and names here
// belong to that skin. Changing the skin means changing them, and the input tests that use it too.
TEST(LayoutReader, ReadsIncludesNestingAndTabPages) {
  uikit::PaintManager manager;
  LoadMain(manager);
  auto attributes = manager.GetWindowAttributes();
  EXPECT_EQ(attributes.size, (uikit::Size{400, 300}));
  // The third value, 0, does not make the caption zero pixels wide: the input tests hit this same
  // caption at x 100.
  EXPECT_EQ(attributes.caption, (uikit::Rect{0, 0, 0, 40}));
  EXPECT_EQ(attributes.roundCorner, (uikit::Size{10, 10}));
  EXPECT_EQ(attributes.disabledTextColor, 0xFF9AA0A8u);
  EXPECT_EQ(manager.GetFont(1).size, 15);
  EXPECT_TRUE(manager.GetFont(1).bold);
  EXPECT_EQ(manager.GetFont(-1).family, "Noto Sans");

  auto* pages = manager.Find<uikit::TabLayout>("pages");
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->GetCount(), 2);  // one page included with "\", one with "/"
  EXPECT_EQ(pages->GetItemAt(0)->GetName(), "first_page");
  EXPECT_EQ(pages->GetItemAt(1)->GetName(), "second_page");
  EXPECT_EQ(pages->GetCurSel(), 0);

  // Controls of every depth and every page are found by name.
  EXPECT_TRUE(manager.Find<uikit::Button>("ok_btn"));
  EXPECT_TRUE(manager.Find<uikit::CheckBox>("agree"));
  EXPECT_TRUE(manager.Find<uikit::Label>("second_label"));
  EXPECT_TRUE(manager.Find<uikit::ListLabelElement>("lang_en"));
  // An unknown name gives null instead of an error, so code that uses the result straight away
  // depends on the name being in the layout.
  EXPECT_EQ(manager.FindControl("no_such_control"), nullptr);
  EXPECT_EQ(manager.Find<uikit::Button>("pages"), nullptr);  // wrong class

  // A <Default> applies before the control's own attributes.
  EXPECT_EQ(manager.Find<uikit::Button>("ok_btn")->GetTextColor(), 0xFFFFFFFFu);
  auto* combo = manager.Find<uikit::Combo>("language_combox");
  ASSERT_TRUE(combo);
  EXPECT_EQ(combo->GetCount(), 7);
  // A hidden item is still counted and keeps its index. That is why the item after next is 3 here,
  // and why the input test that picks it expects 3 as well.
  EXPECT_FALSE(combo->GetItemAt(1)->IsVisible());
  EXPECT_EQ(combo->GetItemAt(3)->GetText(), "العربية");
  auto* progress = manager.Find<uikit::Progress>("progress");
  EXPECT_EQ(progress->GetValue(), 30);
  EXPECT_EQ(progress->GetMaxValue(), 100);
}

// Heights are worked out from both ends of the 300-pixel window. At the bottom, 300 less the
// padding of 8 gives 292, less the bar's height of 10 gives 282, and less its upper padding of 4
// gives 278, which is where the tab layout has to stop.
TEST(LayoutReader, LaysOutFixedStretchedPaddedAndFloatingControls) {
  uikit::PaintManager manager;
  LoadMain(manager);
  // Caption row: 40 high with inset 12,8,8,0; the close button is 24 x 24 at its right end.
  EXPECT_EQ(manager.FindControl("closebtn")->GetPos(), (uikit::Rect{368, 8, 392, 32}));
  // The title takes the width the close button leaves: 400 less the inset of 8 less the button's
  // 24 gives 368, the right edge here and the button's left edge above. It also fills the row down
  // to 40, while the button keeps its fixed height.
  EXPECT_EQ(manager.FindControl("title")->GetPos(), (uikit::Rect{12, 8, 368, 40}));
  // Progress: 10 high, padding 12,4,12,8 at the bottom of the 300-pixel window.
  EXPECT_EQ(manager.FindControl("progress")->GetPos(), (uikit::Rect{12, 282, 388, 292}));
  // The tab layout takes what is left between them: 40 .. 278.
  EXPECT_EQ(manager.FindControl("pages")->GetPos(), (uikit::Rect{0, 40, 400, 278}));
  // Horizontal row with childpadding 8: button 80, check box 110, then the dots.
  EXPECT_EQ(manager.FindControl("ok_btn")->GetPos().width(), 80);
  EXPECT_EQ(manager.FindControl("agree")->GetPos().left,
            manager.FindControl("ok_btn")->GetPos().right + 8);
  // Measured against the check box rather than the window, so the check holds wherever the row
  // starts.
  EXPECT_EQ(manager.FindControl("dot1")->GetPos().top,
            manager.FindControl("agree")->GetPos().top + 9);

  // Page 2 floats its controls at pos relative to the page.
  manager.Find<uikit::TabLayout>("pages")->SelectItem(1);
  // Positions are read after a render, so that the page switch has been laid out by then.
  manager.RenderToImage();
  // The page starts at y 40, under the caption row, so a top of 60 is 20 within the page and a
  // bottom of 120 is 80 within it.
  EXPECT_EQ(manager.FindControl("nine")->GetPos(), (uikit::Rect{20, 60, 110, 120}));
  // Controls of a page that is not selected may have an empty rectangle or keep an old one. Either
  // is accepted, as long as the button does not count as visible through its parents.
  EXPECT_TRUE(manager.FindControl("ok_btn")->GetPos().empty() ||
              !uikit::PaintManager::IsEffectivelyVisible(manager.FindControl("ok_btn")));
}

TEST(LayoutReader, ScrollsContentTallerThanItsLayout) {
  uikit::PaintManager manager;
  LoadMain(manager);
  auto* box = manager.Find<uikit::Container>("licence_box");
  ASSERT_TRUE(box);
  // Without a range above 0 the checks below would hold even if nothing scrolled.
  EXPECT_GT(box->GetScrollRange(), 0);
  uikit::Rect before = manager.FindControl("licence")->GetPos();
  // 1000 is meant to lie past the end, so the position has to be cut back to the range, and the
  // content moves up by exactly that much.
  box->SetScrollPos(1000);
  manager.RenderToImage();
  EXPECT_EQ(box->GetScrollPos(), box->GetScrollRange());
  EXPECT_EQ(manager.FindControl("licence")->GetPos().top, before.top - box->GetScrollRange());
  // The scrollbar (8 wide, from scrollbar.xml) narrows the content.
  EXPECT_EQ(before.right, box->GetPos().right - 2 - 8);
}

struct BrokenSkinCase {
  const char* what;
  // File name and content, written to an empty folder before loading. An empty list leaves the
  // folder without main.xml.
  std::vector<std::pair<std::string, std::string>> files;
  // Looked for anywhere in the message, so an entry of just "main.xml:" asks for the file's name
  // and leaves the rest of the wording free.
  std::string expectedError;
};

TEST(LayoutReader, BrokenSkinsGiveClearErrorsAndKeepThePreviousTree) {
  // Included 50 times, these 250 controls make 12500, over the limit of 10000, while the documents
  // number only about 50, well under 256. The case therefore reaches the control limit and not the
  // document limit.
  std::string manyControls = "<Window>";
  for (int i = 0; i < 250; ++i) manyControls += "<Control/>";
  manyControls += "</Window>";
  const std::vector<BrokenSkinCase> cases = {
      {"missing file", {}, "main.xml: not found"},
      {"malformed xml", {{"main.xml", "<Window>\n<VerticalLayout>\n</Window>"}}, "main.xml:"},
      {"unknown class",
       {{"main.xml",
         "<Window size=\"10,10\">\n<VerticalLayout>\n<Gadget/>\n</VerticalLayout></Window>"}},
       "main.xml:3: unknown control class 'Gadget'"},
      {"include cycle",
       {{"main.xml",
         "<Window><VerticalLayout><Include source=\"a.xml\"/></VerticalLayout></Window>"},
        {"a.xml", "<Window><Include source=\"a.xml\"/></Window>"}},
       "nested more than 16 deep"},
      {"missing include",
       {{"main.xml",
         "<Window><VerticalLayout>\n<Include "
         "source=\"sub\\gone.xml\"/></VerticalLayout></Window>"}},
       "sub\\gone.xml: not found"},
      {"child of a plain control",
       {{"main.xml", "<Window><Button>\n<Label/></Button></Window>"}},
       "main.xml:2: Button cannot hold child elements"},
      {"combo with a stranger",
       {{"main.xml", "<Window><Combo>\n<Button/></Combo></Window>"}},
       "a Combo holds only ListLabelElement items"},
      {"no controls", {{"main.xml", "<Window size=\"10,10\"/>"}}, "holds no control"},
      // Includes that fan out: 300 x 300 documents, or 50 x 250 controls.
      {"include fan-out",
       {{"main.xml",
         "<Window><VerticalLayout><Include source=\"a.xml\" count=\"300\"/></VerticalLayout>"
         "</Window>"},
        {"a.xml", "<Window><Include source=\"b.xml\" count=\"300\"/></Window>"},
        {"b.xml", "<Window><Control/></Window>"}},
       "includes more than 256 documents"},
      {"too many controls",
       {{"main.xml",
         "<Window><VerticalLayout><Include source=\"c.xml\" count=\"50\"/></VerticalLayout>"
         "</Window>"},
        {"c.xml", manyControls}},
       "holds more than 10000 controls"},
      {"empty file", {{"main.xml", ""}}, "main.xml:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so no file of one case can satisfy an include of the next.
    test_support::TempDir dir;
    for (const auto& [name, content] : c.files) {
      test_support::WriteFile(dir.file(name), content);
    }
    uikit::PaintManager manager;
    // A good layout is loaded first so that the failed load has something to destroy.
    LoadMain(manager);
    std::string error;
    EXPECT_FALSE(manager.LoadLayout(uikit::OpenSkinPath(dir.path()), "main.xml", &error));
    EXPECT_NE(error.find(c.expectedError), std::string::npos) << error;
    // None of the broken skins has a control of this name, so finding it shows the old tree is
    // still in place. A load must not drop the old tree before the new one is complete.
    EXPECT_TRUE(manager.FindControl("ok_btn"));  // the earlier layout stays
  }
}

// Mirroring turns x into 200 - x across the whole window, so the insets of 10 and 20 change sides
// too and the content moves from 10..180 to 20..190.
TEST(RightToLeft, MirrorsRowsFloatsPaddingsAlignmentsScrollbarsAndProgress) {
  test_support::TempDir dir;
  test_support::WriteFile(
      dir.file("window.xml"),
      "<Window size=\"200,200\" caption=\"0,0,150,20\">"
      "<VerticalLayout inset=\"10,0,20,0\" bkcolor=\"#FFFFFFFF\">"
      "<HorizontalLayout height=\"30\">"
      "<Control name=\"first\" width=\"40\" padding=\"5,0,0,0\"/><Control name=\"second\" "
      "width=\"50\"/>"
      "</HorizontalLayout>"
      "<Control name=\"floating\" float=\"true\" pos=\"10,40,30,60\"/>"
      "<Label name=\"caption\" height=\"20\" text=\"llll\" textcolor=\"#FF000000\"/>"
      "<Progress name=\"bar\" height=\"10\" value=\"25\" forecolor=\"#FF0000FF\"/>"
      "<VerticalLayout name=\"scrolled\" height=\"40\" vscrollbar=\"true\">"
      "<Control name=\"tall\" height=\"100\"/></VerticalLayout>"
      "</VerticalLayout></Window>");
  uikit::PaintManager manager;
  std::string error;
  ASSERT_TRUE(manager.LoadLayout(uikit::OpenSkinPath(dir.path()), "window.xml", &error)) << error;
  auto place = [&](const char* name) { return manager.FindControl(name)->GetPos(); };
  // Where the label's text and the bar's fill are: the darker half of each.
  auto inkOnTheRight = [&](const char* name, int x0, int x1) {
    auto picture = manager.RenderToImage();
    const uikit::Rect r = place(name);
    // Only the red channel is summed, as 255 minus its value. White background adds 0, while black
    // text and the blue bar both have no red and add 255 a pixel, so one measure serves both.
    auto ink = [&](int from, int to) {
      long sum = 0;
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = from; x < to; ++x) sum += 255 - (picture->PixelAt(x, y) & 0xFF0000) / 0x10000;
      return sum;
    };
    // The halves meet at the middle, 95 for 10..180 and 105 for 20..190. Equal ink counts as not
    // on the right.
    return ink((x0 + x1) / 2, x1) > ink(x0, (x0 + x1) / 2);
  };
  manager.RenderToImage();
  // Inset 10 plus the control's left padding 5 gives 15, and its width of 40 ends it at 55, where
  // the second control starts.
  EXPECT_EQ(place("first"), (uikit::Rect{15, 0, 55, 30}));
  EXPECT_EQ(place("second"), (uikit::Rect{55, 0, 105, 30}));
  EXPECT_EQ(place("floating"), (uikit::Rect{10, 40, 30, 60}));
  EXPECT_EQ(place("tall").right, 172);  // the scrollbar (8 wide) takes the right end
  EXPECT_FALSE(inkOnTheRight("caption", 10, 180));
  EXPECT_FALSE(inkOnTheRight("bar", 10, 180));
  EXPECT_TRUE(manager.IsCaptionAt({10, 10}));
  EXPECT_FALSE(manager.IsCaptionAt({180, 10}));

  // The second pass switches back on the same manager, which shows that mirroring does not alter
  // the stored layout for good.
  for (bool rightToLeft : {true, false}) {
    SCOPED_TRACE(rightToLeft);
    manager.SetRightToLeft(rightToLeft);
    manager.RenderToImage();
    if (!rightToLeft) {  // back to the first layout
      EXPECT_EQ(place("first"), (uikit::Rect{15, 0, 55, 30}));
      EXPECT_FALSE(inkOnTheRight("caption", 10, 180));
      continue;
    }
    // From 15..55 to 145..185: the left padding of 5 now lies on the right, between the control
    // and the inset.
    EXPECT_EQ(place("first"), (uikit::Rect{145, 0, 185, 30}));
    EXPECT_EQ(place("second"), (uikit::Rect{95, 0, 145, 30}));
    EXPECT_EQ(place("floating"), (uikit::Rect{170, 40, 190, 60}));
    // 28 is 200 - 172: the inset of 20, then the scrollbar's 8.
    EXPECT_EQ(place("tall").left, 28);  // the scrollbar takes the left end
    EXPECT_TRUE(inkOnTheRight("caption", 20, 190));
    EXPECT_TRUE(inkOnTheRight("bar", 20, 190));
    EXPECT_FALSE(manager.IsCaptionAt({10, 10}));
    EXPECT_TRUE(manager.IsCaptionAt({180, 10}));
  }
}

TEST(SkinSource, ReadsZipArchivesWithEitherSeparatorAndAnyCase) {
  std::string error;
  auto skin = uikit::OpenSkinPath(UIKIT_TEST_SKIN_ZIP, &error);
  ASSERT_TRUE(skin) << error;
  // The three spellings must reach the same archive entry, since skins written with either
  // separator name their files this way.
  EXPECT_TRUE(skin->Read("pages\\first.xml"));
  EXPECT_TRUE(skin->Read("pages/first.xml"));
  EXPECT_TRUE(skin->Read("PAGES/First.XML"));
  EXPECT_FALSE(skin->Read("pages/none.xml"));
  uikit::PaintManager manager;
  ASSERT_TRUE(manager.LoadLayout(skin, "main.xml", &error)) << error;
  EXPECT_TRUE(manager.GetImage("pictures\\nine.png"));
  EXPECT_FALSE(manager.GetImage("pictures/none.png"));

  // The first argument is the archive's bytes and the second only the name used in messages, so
  // here the text "not a zip" is the content being refused.
  EXPECT_FALSE(uikit::OpenZipSkin("not a zip", "bytes", &error));
  EXPECT_NE(error.find("not a zip archive"), std::string::npos);
  EXPECT_FALSE(uikit::OpenSkinPath("/nonexistent/skin.zip", &error));
}

TEST(SkinSource, HasImageTellsFromTheHeaderWhatGetImageWouldFind) {
  test_support::TempDir dir;
  test_support::WriteFile(dir.file("main.xml"), "<Window size=\"10,10\"><Control/></Window>");
  std::filesystem::create_directories(dir.file("pics"));
  // Used whole for two pictures and cut for a third: the first 33 bytes of a PNG are the 8-byte
  // signature and the 25-byte IHDR chunk, so the size can still be read when the pixels cannot.
  const std::string png = uikit_test::BlackPng(4, 4);
  test_support::WriteFile(dir.file("pics/plain.png"), png);
  test_support::WriteFile(dir.file("pics/sharp@2x.png"), png);
  test_support::WriteFile(dir.file("pics/text.png"), "not a picture");
  test_support::WriteFile(dir.file("pics/huge.png"), uikit_test::BlackPng(5000, 5000));
  // A whole header, then pixels that do not decode.
  test_support::WriteFile(dir.file("pics/damaged.png"), png.substr(0, 33) + "IDAT garbage");

  const struct {
    const char* name;
    double scale;
    bool found;    // HasImage
    bool decoded;  // GetImage
  } cases[] = {
      {"pics/plain.png", 1, true, true},  {"pics/plain.png", 2, true, true},
      {"pics/sharp.png", 2, true, true},  {"pics/sharp.png", 1, false, false},
      {"pics/none.png", 1, false, false}, {"pics/text.png", 1, false, false},
      {"pics/huge.png", 1, false, false}, {"pics/damaged.png", 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(c.scale));
    // A new manager for each case, because a cached picture or miss would answer in place of the
    // file.
    uikit::PaintManager manager;
    manager.SetScale(c.scale);
    std::string error;
    ASSERT_TRUE(manager.LoadLayout(uikit::OpenSkinPath(dir.path()), "main.xml", &error)) << error;
    EXPECT_EQ(manager.HasImage(c.name), c.found);
    // This has to come after the first HasImage: it decodes the picture and records the outcome.
    // For damaged.png the answer before it is true and after it false.
    EXPECT_EQ(manager.GetImage(c.name) != nullptr, c.decoded);
    // Once loaded (or missed), the cache answers.
    EXPECT_EQ(manager.HasImage(c.name), c.decoded);
  }

  uikit::PaintManager manager;
  // No skin is loaded here, so the picture can only be found under the name it was added with.
  manager.AddImage("made/by/code", uikit::Image::Create(2, 2));
  EXPECT_TRUE(manager.HasImage("made/by/code"));
  EXPECT_FALSE(manager.HasImage(""));
}

TEST(SkinSource, PrefetchDecodesThePicturesTheShownControlsPaint) {
  test_support::TempDir dir;
  test_support::WriteFile(
      dir.file("main.xml"),
      "<Window size=\"100,100\"><VerticalLayout bkimage=\"root.png\">"
      "<TabLayout selectedid=\"0\">"
      "<Control bkimage=\"file='page0.png' corner='1,1,1,1'\"/>"
      "<Control bkimage=\"page1.png\"/></TabLayout>"
      "<Control visible=\"false\" bkimage=\"hidden.png\"/>"
      "<Button normalimage=\"normal.png\" hotimage=\"hot.png\"/>"
      "<Option selected=\"true\" normalimage=\"off.png\" selectedimage=\"on.png\"/>"
      "<Progress value=\"0\" foreimage=\"fore.png\"/>"
      "</VerticalLayout></Window>");
  // Pictures marked false belong to the unselected page, the hidden control, a hot state with no
  // pointer there, the normal look of a selected option, and the fill of a bar at 0.
  const struct {
    const char* file;
    bool shown;
  } pictures[] = {{"root.png", true},    {"page0.png", true},  {"page1.png", false},
                  {"hidden.png", false}, {"normal.png", true}, {"hot.png", false},
                  {"on.png", true},      {"off.png", false},   {"fore.png", false}};
  for (const auto& picture : pictures)
    test_support::WriteFile(dir.file(picture.file), uikit_test::BlackPng(2, 2));

  uikit::PaintManager manager;
  std::string error;
  ASSERT_TRUE(manager.LoadLayout(uikit::OpenSkinPath(dir.path()), "main.xml", &error)) << error;
  manager.PrefetchShownImages();
  // The files are deleted next, so decoding must have finished by then.
  manager.WaitForPrefetch();
  // What was decoded stays; the rest is gone with the files.
  for (const auto& picture : pictures) std::filesystem::remove(dir.file(picture.file));
  // With its file gone, a picture can come only from what the prefetch kept. page0.png is asked
  // for by its plain name, although the layout gives it with a corner setting.
  for (const auto& picture : pictures)
    EXPECT_EQ(manager.GetImage(picture.file) != nullptr, picture.shown) << picture.file;
}

TEST(SkinSource, ZipEntryDeclaringAHugeSizeIsRefusedBeforeAllocating) {
  // 150 bytes of archive whose only file claims almost 4 GiB.
  const std::string layout = "<Window size=\"10,10\"><Control/></Window>";
  std::string error;
  auto skin = uikit::OpenZipSkin(uikit_test::ZipWithDeclaredSize("main.xml", layout, 0xF0000000u),
                                 "lying.zip", &error);
  // Opening succeeds, since the declared size is checked only when the entry is read.
  ASSERT_TRUE(skin) << error;
  EXPECT_FALSE(skin->Read("main.xml", &error));
  // 4026531840 is 0xF0000000 in decimal, the size the archive declares and not the length of the
  // text it holds.
  EXPECT_NE(error.find("main.xml is 4026531840 bytes, more than a skin file may be"),
            std::string::npos)
      << error;
  uikit::PaintManager manager;
  EXPECT_FALSE(manager.LoadLayout(skin, "main.xml", &error));
  // Through LoadLayout the message also starts with the name given when the archive was opened.
  EXPECT_NE(error.find("lying.zip: main.xml is 4026531840 bytes"), std::string::npos) << error;

  // The same archive telling the truth reads.
  skin = uikit::OpenZipSkin(uikit_test::ZipWithDeclaredSize(
                                "main.xml", layout, static_cast<std::uint32_t>(layout.size())),
                            "honest.zip", &error);
  ASSERT_TRUE(skin) << error;
  EXPECT_TRUE(manager.LoadLayout(skin, "main.xml", &error)) << error;
}

TEST(SkinSource, FolderSkinsStayInsideTheirFolder) {
  test_support::TempDir dir;
  // The file really exists next to the skin folder, so a failed read below means the path was
  // refused and not that nothing was there.
  test_support::WriteFile(dir.file("secret.txt"), "x");
  std::filesystem::create_directories(dir.file("skin"));
  auto skin = uikit::OpenSkinPath(dir.file("skin"));
  ASSERT_TRUE(skin);
  EXPECT_FALSE(skin->Read("../secret.txt"));
  EXPECT_FALSE(skin->Read("..\\secret.txt"));
}

TEST(Resources, SkinAndIconAreLinkedIntoTheProgram) {
  auto blob = uikit::FindResource(uikit::kSkinResourceId, uikit::kSkinResourceType);
  ASSERT_TRUE(blob);
  EXPECT_GT(blob->size, 100u);
  EXPECT_FALSE(uikit::FindResource(139, "ZIPRES"));
  EXPECT_TRUE(uikit::FindResource(138, "zipres"));  // types match without regard to case

  std::string error;
  auto skin = uikit::OpenResourceSkin(138, "ZIPRES", &error);
  ASSERT_TRUE(skin) << error;
  // Compares pointers: the call without arguments must return the very same skin object, not an
  // equal copy.
  EXPECT_EQ(skin, uikit::OpenResourceSkin());  // opened once and shared
  uikit::PaintManager manager;
  ASSERT_TRUE(manager.LoadLayout(skin, "main.xml", &error)) << error;

  auto icon = uikit::FindResource(uikit::kIconResourceId, uikit::kIconResourceType);
  ASSERT_TRUE(icon);
  // The view covers the linked-in bytes directly, without copying them, and gets its length from
  // the resource, since PNG data may contain zero bytes.
  auto picture = uikit::Image::FromPng(
      std::string_view(reinterpret_cast<const char*>(icon->data), icon->size));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width(), 16);
}

}  // namespace
