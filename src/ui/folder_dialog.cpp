/*
 * Builds a modal folder chooser from toolkit controls in code and returns the path the user
 * accepts. A click on a list entry or on Up leads to Show, which reads the folder and updates
 * current_, entries_ and the controls together. OK and Return lead to Accept, which takes the text
 * of the edit rather than current_, so a typed path counts. The dialog closes with 1 only after
 * Accept has stored a path; the other ways out give 0 and leave the caller's string alone.
 */
#include "ui/folder_dialog.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/paths.h"

namespace {

constexpr int kWidth = 460;
constexpr int kMargin = 16;
constexpr int kRowHeight = 26;
constexpr int kListHeight = 260;
// Slots of the list; a folder with more sub-folders shows the first ones by name (the edit
// still reaches any folder).
constexpr int kListSlots = 200;
constexpr uikit::Color kBackground = 0xFFF5F6F8;
constexpr char kTitle[] = "Choose a folder";

// The folder itself when it exists, else its nearest existing parent; "/" at worst.
std::filesystem::path NearestExistingFolder(const std::wstring& start) {
  std::filesystem::path path(platform::ToNativePath(start.empty() ? L"/" : start));
  // A relative start is not resolved against the working directory.
  if (!path.is_absolute()) return "/";
  std::error_code error;
  // Climbs one level at a time and ends at the root at the latest. With only "/srv" present,
  // "/srv/data/new" becomes "/srv/data", then "/srv". A folder that cannot be examined counts as
  // missing, because the error overload returns false instead of throwing.
  while (!std::filesystem::is_directory(path, error) && path != path.root_path())
    path = path.parent_path();
  return path;
}

class FolderDialog final : public uikit::WindowImplBase {
 public:
  explicit FolderDialog(const std::wstring& start) : current_(NearestExistingFolder(start)) {}

  std::wstring chosen() const { return chosen_; }

 protected:
  std::string GetWindowClassName() const override { return kFolderDialogClass; }
  std::string GetSkinFile() override { return ""; }

  bool BuildLayout(std::string*) override {
    auto root = std::make_unique<uikit::VerticalLayout>();
    root->SetBkColor(kBackground);
    root->SetAttribute("bordercolor", "#FF9AA0A8");
    root->SetAttribute("bordersize", "1");
    root->SetAttribute("inset", Edges(kMargin));
    root->SetAttribute("childpadding", "8");
    auto title = std::make_unique<uikit::Label>();
    title->SetText(kTitle);
    title->SetFixedHeight(kRowHeight);
    root->Add(std::move(title));

    auto pathRow = std::make_unique<uikit::HorizontalLayout>();
    pathRow->SetFixedHeight(kRowHeight);
    pathRow->SetAttribute("childpadding", "8");
    auto edit = std::make_unique<uikit::Edit>();
    edit->SetAttribute("name", "folder_edit");
    edit->SetAttribute("maxchar", "4096");
    Framed(*edit);
    pathRow->Add(std::move(edit));
    pathRow->Add(MakeButton("up", "Up", 60));
    root->Add(std::move(pathRow));

    auto list = std::make_unique<uikit::VerticalLayout>();
    list->SetAttribute("name", "folder_list");
    list->SetAttribute("vscrollbar", "true");
    list->SetFixedHeight(kListHeight);
    Framed(*list);
    // All slots are created once and hidden; Show only changes their text and visibility, so
    // browsing neither adds nor removes controls. The number in the name is the index into
    // entries_.
    for (int i = 0; i < kListSlots; ++i) {
      auto slot = std::make_unique<uikit::Button>();
      slot->SetAttribute("name", "folder_" + std::to_string(i));
      slot->SetAttribute("align", "left");
      slot->SetAttribute("textpadding", "6,0,6,0");
      slot->SetAttribute("hotbkcolor", "#FFE5F0FB");
      slot->SetFixedHeight(kRowHeight - 4);
      slot->SetVisible(false);
      list->Add(std::move(slot));
    }
    root->Add(std::move(list));

    auto buttons = std::make_unique<uikit::HorizontalLayout>();
    buttons->SetFixedHeight(kRowHeight + 2);
    buttons->SetAttribute("childpadding", "8");
    buttons->Add(std::make_unique<uikit::Control>());
    buttons->Add(MakeButton("ok", "OK", 88));
    buttons->Add(MakeButton("cancel", "Cancel", 88));
    root->Add(std::move(buttons));

    uikit::WindowAttributes attributes;
    // The height adds up the layout above: margins 32, title and path rows 52, list 260, button
    // row 28 and three gaps of 8 make 396. A changed row or gap must be changed here too.
    attributes.size = {kWidth, 2 * kMargin + 3 * kRowHeight + kListHeight + 2 + 3 * 8};
    // 16 + 26 = 42, which covers the top margin and the title row.
    attributes.caption = {0, 0, 0, kMargin + kRowHeight};
    attributes.defaultTextColor = 0xFF202020;
    uikit::FontSpec font;
    font.family = "Sans";
    font.size = 13;
    GetPaintManager().SetLayout(std::move(root), attributes, {{0, font}});
    return true;
  }

  void InitWindow() override {
    SetAccessibleWindow(uikit::AccessibleWindowRole::Dialog, kTitle);
    // Show looks up the slots and the edit by name and uses them without a null test, so the
    // layout must be in place by now.
    Show(current_);
  }

  void OnClick(uikit::Notification& notification) override {
    if (!notification.sender) return;
    const std::string name = notification.sender->GetName();
    if (name == "ok") {
      Accept();
    } else if (name == "cancel") {
      Close(0);
    } else if (name == "up") {
      // The parent of "/" is "/" itself, so Up at the root just lists it again.
      Show(current_.parent_path());
    } else if (name.rfind("folder_", 0) == 0 && name != "folder_edit") {
      // "folder_12" gives 12. The edit shares the prefix and is excluded above, because std::stoul
      // throws on text that is not a number.
      const std::size_t slot = std::stoul(name.substr(7));
      // The joined path is a temporary of its own, so it stays valid while Show replaces current_
      // and entries_.
      if (slot < entries_.size()) Show(current_ / entries_[slot]);
    }
  }

  bool ResponseDefaultKeyEvent(unsigned key) override {
    if (key == uikit::VK_RETURN)
      Accept();
    else
      Close(0);
    return true;
  }

  uikit::LRESULT OnSysCommand(unsigned, std::uintptr_t command, std::intptr_t,
                              bool& handled) override {
    // Other system commands are left unhandled here.
    handled = command == uikit::SC_CLOSE;
    if (handled) Close(0);
    return 0;
  }

 private:
  static std::string Edges(int size) {
    const std::string n = std::to_string(size);
    return n + "," + n + "," + n + "," + n;
  }
  static void Framed(uikit::Control& control) {
    control.SetBkColor(0xFFFFFFFF);
    control.SetAttribute("bordercolor", "#FF9AA0A8");
    control.SetAttribute("bordersize", "1");
  }
  static std::unique_ptr<uikit::Control> MakeButton(const char* name, const char* text, int width) {
    auto button = std::make_unique<uikit::Button>();
    button->SetAttribute("name", name);
    button->SetText(text);
    button->SetFixedWidth(width);
    Framed(*button);
    button->SetAttribute("hotbkcolor", "#FFE5F0FB");
    button->SetAttribute("pushedbkcolor", "#FFCCE0F6");
    return button;
  }

  // Lists the folder's sub-folders (hidden ones left out) and shows its path in the edit.
  void Show(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::string> names;
    // The error-code overloads end the loop on a failure instead of throwing out of the click
    // handler.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      std::error_code typeError;
      // Uses a separate error code, because a failure on one entry stored in error would end the
      // whole listing. Links to directories are listed too, since is_directory follows them.
      if (!name.empty() && name[0] != '.' && it->is_directory(typeError)) names.push_back(name);
    }
    // The current folder is let through even on an error, so at opening the dialog still shows its
    // path, with whatever names could be read.
    if (error && folder != current_) return;  // cannot be listed: stay where we are
    // Sorting comes before the cut, so the names kept are the first 200 in order and not whichever
    // the system listed first. The order is by byte, which puts "Zoo" before "apps".
    std::sort(names.begin(), names.end());
    if (names.size() > kListSlots) names.resize(kListSlots);
    // Set together with entries_, because a click joins the two; a mismatch would lead to a wrong
    // path.
    current_ = folder;
    entries_ = names;
    for (int i = 0; i < kListSlots; ++i) {
      uikit::Control* slot = FindControl("folder_" + std::to_string(i));
      const bool used = i < static_cast<int>(entries_.size());
      slot->SetText(used ? entries_[i] : "");
      slot->SetVisible(used);
    }
    // Otherwise a list scrolled far down would keep its offset for the new folder.
    if (auto* list = GetPaintManager().Find<uikit::VerticalLayout>("folder_list"))
      list->SetScrollPos(0);
    FindControl("folder_edit")->SetText(platform::FromNativePath(current_.string()));
  }

  // The edit's text when it is an absolute path; anything else keeps the dialog open.
  void Accept() {
    const std::wstring text = FindControl("folder_edit")->GetTextW();
    // Only the form of the text is checked, not whether the folder exists, so a path still to be
    // created can be chosen.
    if (text.empty() || text.front() != platform::kPathSeparator ||
        text.find_first_of(L"\n\r\t") != std::wstring::npos)
      return;
    chosen_ = text;
    Close(1);
  }

  std::filesystem::path current_;
  std::vector<std::string> entries_;
  std::wstring chosen_;
};

}  // namespace

bool ChooseFolderWithToolkit(uikit::WindowHandle owner, const std::wstring& startFolder,
                             std::wstring* folder) {
  FolderDialog dialog(startFolder);
  if (!dialog.Create(owner, "")) return false;
  dialog.CenterWindow();
  // The caller's string is written only after this test, so it keeps its value on cancel.
  if (dialog.ShowModal() != 1) return false;
  *folder = dialog.chosen();
  return true;
}
