#!/usr/bin/env python3
"""Checks the skin sources and the built skin archive.

Usage: check_skin.py --source <skin/> --archive <skin.zip> --software-name N --brand-name B
                     --theme-color #RRGGBB --animation-text T1 T2 T3 [unittest options]
"""
import argparse
import collections
import re
import struct
import sys
import unittest
import xml.etree.ElementTree as ET
import zipfile
from pathlib import Path

ARGS = None

LANGUAGES = ["english", "japanese", "chinese", "spanish", "german", "french", "russian", "portuguese",
             "arabic", "italiano", "chinesetrad", "korean", "nederland", "indonesian", "turkish", "hindi", "thai"]
COMBO_ITEMS = ["English", "日本語", "简体中文", "Español", "Deutsch", "Français", "Русский", "Português",
               "العربية", "Italiano", "繁體中文", "한국어", "Nederlands", "Bahasa Indonesia", "Türkçe", "हिंदी", "ภาษาไทย"]
LICENSE_CONTROLS = ["license_english", "license_japanese", "license_chinese", "license_spanish", "license_german",
                    "license_french", "license_russian", "license_portuguese", "license_arabic", "license_italiano",
                    "license_chinesetrad", "license_korean", "license_nederlands", "license_indonesian",
                    "license_turkish", "license_hindi", "license_thai"]

ENGLISH = {
    "install_page": {
        "select_language_text": "Select Language : ",
        "install_btn": "Install",
        "install_setting": "Install Setting",
        "license_link": "{f 1}{c #000000}I've read and agreed{/c}{/f} {f 1}{a}{u}{c #@!ThemeColor#@!}#@!BrandName#@! License Agreement{/c}{/u}{/a}{/f}",
        "browser_btn": "Browse",
        "space_need": "Space required : 2.3M",
        "space_free": "Space available : %.1fGB",
        "install_label": "{f 4}{c #000000}Installing, please wait...{/c} {/f}{f 0}{c #@!ThemeColor#@!}%0.f%%{/c}{/f}{f 4}{c #000000} completed.{/c}{/f}",
        "install_path_text": "Installation Path:",
        "install_minbtn": "Hide",
        "install_closebtn": "Close",
        "finish_label": "#@!SoftwareName#@! has been installed successfully on your computer!",
        "start_app": "Start",
        "agree_improvement": "{f 1}Agreed to participate in the customer experience improvement plan!{/f}",
        "extra_text": "{f 12}To avoid further data corruption, please do not install the program on the drive where your data is lost.{/f}",
        "text_fail_retry": "{f 18}Installation failed, please try again.{/f}",
        "retry_btn": "Try again",
        "text_fail_advice": "{f 19}{c #555555}The program installation failed, you can try to reinstall it again. Or directly download the {/c}{/f}{f 19}{a}{u}{c #@!ThemeColor#@!}installation package file{/c}{/u}{/a}{/f}{f 19}{c #555555} and install it.{/c}{/f}",
        "anima_text_1": "#@!AnimationText1#@!",
        "anima_text_2": "#@!AnimationText2#@!",
        "anima_text_3": "#@!AnimationText3#@!",
    },
    "message_page": {
        "ClickShortcutToLaunchText": "After the program is installed, please click the #@!SoftwareName#@! shortcut on the desktop to launch the program.",
        "FinshDesText": "", "FinshQueText": "",
        "ReplaceDesText": "{f 1}You have already installed #@!SoftwareName#@! on your computer.{/c}{/f}",
        "ReplaceQueText": "Do you want to replace it?",
        "CancelDesText": "{f 1}Are you sure to cancel installation?{/c}{/f}",
        "CancelQueText": "", "AppExistQueText": "", "PathErrorQueText": "", "InstallRunTimeOutQueText": "",
        "MD5FailQueText": "", "UrlFailQueText": "", "InternetFailQueText": "", "InternetTimeoutQueText": "",
        "AppExistDesText": "{f 1}#@!SoftwareName#@! is running now. If you want to re-install it\uff0c please close it firstly!{/c}{/f}",
        "PathErrorDesText": "{f 1}The installation path you have selected is invalid. Please choose again!{/c}{/f}",
        "YesText": "Yes", "NoText": "No", "ReplaceText": "Replace", "CancelText": "Cancel",
        "InstallRunTimeOutDesText": "{f 1}It takes more time than expected to install it. As the installation file may be corrupt or missing, please install it  again!{/c}{/f}",
        "MD5FailDesText": "{f 1}Failed to verify MD5, please install it again{/c}{/f}",
        "UrlFailDexText": "{f 1}Failed to connect to the server, please install it again{/c}{/f}",
        "InternetFailDesText": "{f 1}Your network is disconnected. Please check to see if the network is connected properly. {/c}{/f}",
        "InternetTimeoutDesText": "{f 1}Your download has been interrupted. Please check to see if the network is connected properly. {/c}{/f}",
        "ConfirmText": "Confirm",
        "NoEnoughSpaceDesText": "{f 1}Insufficient disk space! Please change the storage path.{/c}{/f}",
        "OkButtonText": "OK",
    },
}

# Controls the window code looks up, per layout.
MAIN_CONTROLS = [
    "closebtn", "minbtn", "main_tablayout", "page_layout", "set_layout", "install_file_path_edit", "install_progress",
    "install_label", "space_need", "space_free", "install_setting", "license_link", "license_checkbox",
    "agree_improvement_checkbox", "agree_improvement", "install_btn", "license_english", "license_text",
    "license_text_layout", "language_combox", "select_language_text", "install_path_text", "browser_btn", "image_play",
    "backgroudlayout", "text_fail_retry", "text_fail_advice", "img_warning", "start_app", "image_play_option1",
    "image_play_option2", "image_play_option3", "install_minbtn", "text_product_name", "anima_text_1", "anima_text_2",
    "anima_text_3"]
MESSAGE_BOX_CONTROLS = ["closebtn", "minbtn", "btn_yes", "btn_no", "msg_describe", "msg_question", "iconimage"]

# Pictures the window code names itself, with their sizes (None: any size).
CODE_PICTURES = {
    "skin/backgroud.png": (650, 360), "skin/backgroud_complete.png": (650, 360),
    "skin/anima/1.png": (650, 300), "skin/anima/2.png": (650, 300), "skin/anima/3.png": (650, 300),
    "skin/waiting.png": (320, 320), "skin/logo_running.png": (64, 64),
    "skin/message_help.png": (40, 40), "skin/message_exclamation.png": (40, 40),
    "skin/bg_message.png": (500, 190), "skin/btn_yes.png": (110, 28), "skin/btn_no.png": (110, 28),
    "skin/app_icon.png": (256, 256),
    **{"skin/gif/bg%02d.png" % i: (320, 320) for i in range(21)},
}

CONVERSION = re.compile(r"%[-+ #0]*\d*(?:\.\d*)?[a-zA-Z%]")
MARKUP = re.compile(r"\{/?[a-z](?: [^}]*)?\}")
MARKER = re.compile(r"#@![A-Za-z0-9]+#@!")
IMAGE_FILE = re.compile(r"file='([^']*)'")


def norm(path):
    return path.replace("\\", "/")


class Skin:
    """The archive's files, read once."""

    def __init__(self, archive):
        with zipfile.ZipFile(archive) as z:
            self.files = {norm(n): z.read(n) for n in z.namelist() if not n.endswith("/")}

    def xml(self, name):
        return ET.fromstring(self.files[norm(name)])

    def expanded(self, name, missing=None):
        """The layout with every Include replaced by the included file's children."""
        root = self.xml(name)
        self._expand(root, missing)
        return root

    def _expand(self, element, missing):
        for index, child in list(enumerate(element)):
            if child.tag == "Include":
                source = norm(child.get("source", ""))
                if source not in self.files:
                    if missing is None:
                        raise AssertionError("include %s not in the archive" % source)
                    missing.append(source)
                    element.remove(child)
                    continue
                included = list(self.xml(source))
                for sub in included:
                    self._expand_root(sub, missing)
                position = list(element).index(child)
                element.remove(child)
                for offset, sub in enumerate(included):
                    element.insert(position + offset, sub)
            else:
                self._expand(child, missing)

    def _expand_root(self, element, missing):
        wrapper = ET.Element("wrapper")
        wrapper.append(element)
        self._expand(wrapper, missing)


def language_pages(root):
    containers = [c for c in root if c.tag != "Font"]
    assert len(containers) == 1, "a language file holds one container"
    pages = {}
    for page in containers[0]:
        labels = [(label.get("name"), label.get("text")) for label in page]
        names = [n for n, _ in labels]
        assert len(names) == len(set(names)), "duplicate key in %s" % page.get("name")
        pages[page.get("name")] = dict(labels)
    return pages


def find(root, name):
    for element in root.iter():
        if element.get("name") == name:
            return element
    return None


def size_of(element):
    if element.get("float") == "true" and element.get("pos"):
        left, top, right, bottom = (int(v) for v in element.get("pos").split(","))
        return right - left, bottom - top
    return int(element.get("width", -1)), int(element.get("height", -1))


def png_info(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour


def image_references(root):
    """Picture file names of every image attribute, also inside default attribute lists."""
    found = set()
    for element in root.iter():
        attributes = dict(element.attrib)
        if element.tag == "Default":
            attributes.update(re.findall(r'(\w+)="([^"]*)"', element.get("value", "")))
        for key, value in attributes.items():
            if key.endswith("image") and value:
                match = IMAGE_FILE.search(value)
                found.add(norm(match.group(1) if match else value))
    return found


class SkinTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.skin = Skin(ARGS.archive)
        cls.source = Path(ARGS.source)

    def source_xml_files(self):
        return sorted(p for p in self.source.rglob("*.xml"))

    def layouts(self):
        return sorted(n for n in self.skin.files if n.endswith(".xml") and not n.startswith("language/"))

    def test_every_xml_file_parses(self):
        for path in self.source_xml_files():
            with self.subTest(path=str(path.relative_to(self.source))):
                ET.parse(path)
        for name in self.skin.files:
            if name.endswith(".xml"):
                with self.subTest(archive=name):
                    self.skin.xml(name)

    def test_language_files_have_the_english_keys(self):
        english = language_pages(ET.parse(self.source / "language/language_english.xml").getroot())
        self.assertEqual(english, ENGLISH)
        self.assertEqual(sum(len(keys) for keys in english.values()), 49)
        files = sorted(p.name for p in (self.source / "language").glob("*.xml"))
        self.assertEqual(files, sorted("language_%s.xml" % lang for lang in LANGUAGES))
        for lang in LANGUAGES:
            with self.subTest(language=lang):
                pages = language_pages(ET.parse(self.source / ("language/language_%s.xml" % lang)).getroot())
                self.assertEqual({p: sorted(k) for p, k in pages.items()},
                                 {p: sorted(k) for p, k in english.items()})

    def test_translations_keep_conversions_markup_and_markers(self):
        english = ENGLISH
        for lang in LANGUAGES[1:]:
            pages = language_pages(ET.parse(self.source / ("language/language_%s.xml" % lang)).getroot())
            for page, keys in english.items():
                for key, text in keys.items():
                    translated = pages[page].get(key)
                    with self.subTest(language=lang, key=key):
                        self.assertIsNotNone(translated)
                        self.assertEqual(CONVERSION.findall(translated), CONVERSION.findall(text))
                        self.assertEqual(MARKUP.findall(translated), MARKUP.findall(text))
                        self.assertEqual(collections.Counter(MARKER.findall(translated)),
                                         collections.Counter(MARKER.findall(text)))
                        self.assertEqual(translated == "", text == "")

    def test_markers_are_filled_in_the_archive(self):
        for name, data in self.skin.files.items():
            if name.endswith(".xml"):
                with self.subTest(file=name):
                    self.assertNotIn(b"#@!", data)
        pages = language_pages(self.skin.xml("language/language_english.xml"))
        install = pages["install_page"]
        self.assertIn("{c %s}" % ARGS.theme_color, install["install_label"])
        self.assertIn("{c %s}%s License Agreement" % (ARGS.theme_color, ARGS.brand_name), install["license_link"])
        self.assertTrue(install["finish_label"].startswith(ARGS.software_name + " has been installed"))
        self.assertEqual([install["anima_text_%d" % i] for i in (1, 2, 3)], ARGS.animation_text)

    def test_every_named_picture_is_a_32_bit_png_in_the_archive(self):
        named = {name: None for layout in self.layouts() for name in image_references(self.skin.expanded(layout))}
        named.update(CODE_PICTURES)
        for name, size in sorted(named.items()):
            with self.subTest(picture=name):
                self.assertIn(name, self.skin.files)
                width, height, depth, colour = png_info(self.skin.files[name])
                self.assertEqual((depth, colour), (8, 6), "8-bit RGBA")
                if size:
                    self.assertEqual((width, height), size)

    def test_every_picture_a_window_shows_has_a_twice_as_large_2x_picture(self):
        named = {name for layout in self.layouts() for name in image_references(self.skin.expanded(layout))}
        named.update(name for name in CODE_PICTURES if name != "skin/app_icon.png")
        for name in sorted(named):
            high = name[:-len(".png")] + "@2x.png"
            with self.subTest(picture=name):
                self.assertIn(high, self.skin.files)
                width, height, _, _ = png_info(self.skin.files[name])
                self.assertEqual(png_info(self.skin.files[high]), (2 * width, 2 * height, 8, 6))

    def test_licence_for_every_language(self):
        page = ET.parse(self.source / "License.xml").getroot()
        controls = [(e.tag, e.get("name")) for e in page.iter() if e.tag == "RichEdit"]
        self.assertEqual(controls, [("RichEdit", name) for name in LICENSE_CONTROLS])
        for name in LICENSE_CONTROLS:
            text = find(page, name).get("text")
            with self.subTest(licence=name):
                self.assertIn("#@!BrandName#@!", text)
                self.assertIn("#@!SoftwareName#@!", text)
                tags = MARKUP.findall(text)
                self.assertEqual(tags.count("{f 2}"), tags.count("{/f}"))
                self.assertGreaterEqual(tags.count("{f 2}"), 8, "title and seven sections")

    def test_main_window_layout(self):
        missing = []
        main = self.skin.expanded("InstallMainWnd.xml", missing)
        self.assertEqual(main.get("size"), "650,560")
        self.assertEqual(main.get("caption"), "0,0,0,310")
        for name in MAIN_CONTROLS:
            with self.subTest(control=name):
                self.assertIsNotNone(find(main, name))

        def holds(page, name):
            return find(page, name) is not None

        pages = list(find(main, "main_tablayout"))
        self.assertEqual(len(pages), 3)
        self.assertTrue(holds(pages[0], "backgroudlayout") and holds(pages[1], "image_play"))
        self.assertTrue(holds(pages[2], "license_english") and pages[2].get("visible") == "false")
        page_layout = list(find(main, "page_layout"))
        self.assertTrue(holds(page_layout[0], "install_btn") and holds(page_layout[1], "start_app"))
        set_layout = find(main, "set_layout")
        self.assertTrue(holds(set_layout[0], "license_text") and holds(set_layout[1], "language_combox"))
        self.assertEqual(set_layout.get("selectedid"), "1")
        self.assertEqual(set_layout.get("height"), "200")

        background = find(main, "backgroudlayout")
        self.assertEqual((background.get("height"), norm(background.get("bkimage"))), ("360", "skin/backgroud.png"))
        sizes = {"minbtn": (20, 20), "closebtn": (20, 20), "install_btn": (200, 40), "start_app": (200, 40),
                 "image_play": (648, 300), "install_minbtn": (110, 28)}
        for name, size in sizes.items():
            with self.subTest(size_of=name):
                self.assertEqual(size_of(find(main, name)), size)
        self.assertEqual(norm(find(main, "image_play").get("bkimage")), "skin/anima/1.png")
        for i in (1, 2, 3):
            self.assertEqual(find(main, "image_play_option%d" % i).get("group"), "image_play_option")
        progress = find(main, "install_progress")
        self.assertEqual((progress.tag, progress.get("min"), progress.get("max")), ("Progress", "0", "100"))
        self.assertEqual(find(main, "license_checkbox").get("selected"), "true")
        self.assertEqual(find(main, "agree_improvement_checkbox").get("selected"), "true")
        self.assertEqual(find(find(main, "space_need"), "space_need").get("visible"), None)
        row = [e for e in main.iter() if find(e, "space_need") is not None and e.tag == "HorizontalLayout"][0]
        self.assertEqual(row.get("visible"), "false")
        for name in ("anima_text_1", "anima_text_2", "anima_text_3"):
            self.assertEqual(find(main, name).get("visible"), "false")

        combo = find(main, "language_combox")
        items = [(item.get("text"), item.get("tooltip"), item.get("visible")) for item in combo]
        self.assertEqual(items, [(text, text, "true") for text in COMBO_ITEMS])
        if missing:
            self.assertEqual(missing, ["configure/configure.xml"])
            self.skipTest("configure/configure.xml is not in the skin yet")

    def test_message_box_layouts(self):
        for name, size in (("MessageBox.xml", "500,190"), ("MessageBox_down.xml", "452,190")):
            box = self.skin.expanded(name)
            with self.subTest(layout=name):
                self.assertEqual(box.get("size"), size)
                self.assertEqual(box.get("caption"), "0,0,0,60")
                for control in MESSAGE_BOX_CONTROLS:
                    self.assertIsNotNone(find(box, control), control)
                self.assertEqual(size_of(find(box, "closebtn")), (20, 20))
                self.assertEqual(size_of(find(box, "iconimage")), (40, 40))
                self.assertEqual(size_of(find(box, "btn_yes")), (110, 28))
                self.assertEqual(size_of(find(box, "btn_no")), (110, 28))
                self.assertEqual(find(box, "minbtn").get("visible"), "false")
        box = self.skin.expanded("MessageBox.xml")
        self.assertEqual(norm(box[-1].get("bkimage") or ""), "skin/bg_message.png")
        self.assertEqual(norm(find(box, "iconimage").get("bkimage")), "skin/message_help.png")
        self.assertEqual(size_of(find(box, "msg_describe")), (360, 90))
        describe = find(box, "msg_describe")
        self.assertEqual((describe.get("multiline"), describe.get("showhtml")), ("true", "true"))
        question = find(box, "msg_question")
        self.assertEqual((size_of(question)[1], question.get("visible")), (0, "false"))
        self.assertEqual(norm(find(box, "btn_yes").get("normalimage")), "skin/btn_yes.png")
        self.assertEqual(norm(find(box, "btn_no").get("normalimage")), "skin/btn_no.png")
        down = self.skin.expanded("MessageBox_down.xml")
        self.assertEqual(find(down, "btn_yes").get("text"), "OK")
        self.assertEqual(find(down, "btn_no").get("visible"), "false")
        self.assertIn("{a}", find(down, "msg_question").get("text"))

    def test_splash_layout(self):
        splash = self.skin.expanded("transWnd.xml")
        self.assertEqual((splash.get("size"), splash.get("bktrans"), splash.get("caption")),
                         ("320,320", "true", "0,0,0,320"))
        self.assertEqual(norm(splash[-1].get("bkimage")), "skin/waiting.png")
        fore = find(splash, "foreImage")
        self.assertEqual(norm(fore.get("bkimage")), "skin/gif/bg00.png")
        self.assertIsNotNone(find(fore, "version"))
        logos = [e for e in fore.iter() if norm(e.get("bkimage") or "") == "skin/logo_running.png"]
        self.assertEqual([size_of(e) for e in logos], [(64, 64)])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--archive", required=True)
    parser.add_argument("--software-name", required=True)
    parser.add_argument("--brand-name", required=True)
    parser.add_argument("--theme-color", required=True)
    parser.add_argument("--animation-text", nargs=3, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
