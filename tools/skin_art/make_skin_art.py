#!/usr/bin/python3
"""Draws every picture of the installer skin into skin/skin/ (32-bit PNG), and each picture a
window shows once more at twice the size as "name@2x.png" for HiDPI screens.

Usage: tools/skin_art/make_skin_art.py [--out <skin/skin>]
Needs the Debian package python3-cairo; run it again after changing a colour or a shape and commit
the pictures it writes.
"""
import argparse
import math
import struct
import zlib
from pathlib import Path

import cairo

THEME = (0x1E / 255, 0x7B / 255, 0xF2 / 255)


def shade(rgb, factor):
    """Lighter for factor > 0 (towards white), darker for factor < 0 (towards black)."""
    if factor >= 0:
        return tuple(c + (1 - c) * factor for c in rgb)
    return tuple(c * (1 + factor) for c in rgb)


def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) / 255 for i in (1, 3, 5))


WHITE = (1, 1, 1)
INK = hex_rgb("#1F2937")
GREY_BORDER = hex_rgb("#D3D9E2")
GREY_TEXT = hex_rgb("#9AA3AF")
AMBER = hex_rgb("#F59E0B")
FONT = "Noto Sans"


class Canvas:
    """A picture of width x height layout units, drawn at Canvas.density pixels per unit."""
    density = 1

    def __init__(self, out_dir, name, width, height):
        if Canvas.density != 1:
            stem, _, extension = name.rpartition(".")
            name = "%s@%dx.%s" % (stem, Canvas.density, extension)
        self.path = out_dir / name
        self.surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width * Canvas.density, height * Canvas.density)
        self.ctx = cairo.Context(self.surface)
        self.ctx.scale(Canvas.density, Canvas.density)
        self.width, self.height = width, height

    def __enter__(self):
        return self.ctx

    def __exit__(self, *exc):
        if exc[0] is None:
            self.path.parent.mkdir(parents=True, exist_ok=True)
            write_rgba_png(self.surface, self.path)


def write_rgba_png(surface, path):
    """Always 8-bit RGBA: cairo's own writer drops the alpha channel of opaque pictures."""
    surface.flush()
    width, height, stride = surface.get_width(), surface.get_height(), surface.get_stride()
    data = bytes(surface.get_data())
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            b, g, r, a = data[y * stride + 4 * x:y * stride + 4 * x + 4]
            if 0 < a < 255:  # cairo stores premultiplied colour
                r, g, b = (min(255, (c * 255 + a // 2) // a) for c in (r, g, b))
            rows += bytes((r, g, b, a))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    path.write_bytes(png)


def rounded(ctx, x, y, w, h, r):
    r = min(r, w / 2, h / 2)
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    ctx.close_path()


def vertical_gradient(y0, y1, top, bottom):
    g = cairo.LinearGradient(0, y0, 0, y1)
    g.add_color_stop_rgba(0, *top)
    g.add_color_stop_rgba(1, *bottom)
    return g


def rgba(rgb, alpha=1.0):
    return (*rgb, alpha)


def soft_shadow(ctx, x, y, w, h, r, spread, alpha):
    """A blurred-looking shadow from stacked translucent rounded rectangles."""
    for i in range(spread, 0, -1):
        rounded(ctx, x - i, y - i + spread / 3, w + 2 * i, h + 2 * i, r + i)
        ctx.set_source_rgba(0, 0, 0, alpha / spread * (1 - i / (spread + 1)))
        ctx.fill()


def centred_text(ctx, text, cx, cy, size, rgb, bold=True):
    ctx.select_font_face(FONT, cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    ctx.set_font_size(size)
    ext = ctx.text_extents(text)
    ctx.move_to(cx - ext.width / 2 - ext.x_bearing, cy - ext.height / 2 - ext.y_bearing)
    ctx.set_source_rgb(*rgb)
    ctx.show_text(text)


# --- The Lumarest mark: a rounded tile with an "L" that holds a rising sun. ---

def draw_mark(ctx, x, y, size, tile, ink):
    """tile: a cairo source for the tile; ink: colour of the L and the sun."""
    rounded(ctx, x, y, size, size, size * 0.24)
    ctx.set_source(tile) if isinstance(tile, cairo.Pattern) else ctx.set_source_rgba(*tile)
    ctx.fill()
    s = size
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.set_line_width(s * 0.115)
    ctx.set_source_rgba(*ink)
    ctx.move_to(x + s * 0.32, y + s * 0.25)
    ctx.line_to(x + s * 0.32, y + s * 0.72)
    ctx.line_to(x + s * 0.72, y + s * 0.72)
    ctx.stroke()
    ctx.arc(x + s * 0.63, y + s * 0.40, s * 0.105, 0, 2 * math.pi)
    ctx.fill()
    # Two short rays over the sun: light ("luma") resting on the L.
    ctx.set_line_width(s * 0.05)
    for angle in (-70, -20):
        a = math.radians(angle)
        r0, r1 = s * 0.17, s * 0.24
        cx, cy = x + s * 0.63, y + s * 0.40
        ctx.move_to(cx + r0 * math.cos(a), cy + r0 * math.sin(a))
        ctx.line_to(cx + r1 * math.cos(a), cy + r1 * math.sin(a))
        ctx.stroke()


def theme_tile(x, y, size):
    g = cairo.LinearGradient(x, y, x + size, y + size)
    g.add_color_stop_rgb(0, *shade(THEME, 0.25))
    g.add_color_stop_rgb(1, *shade(THEME, -0.25))
    return g


def make_logos(out):
    with Canvas(out, "logo.png", 80, 80) as ctx:
        soft_shadow(ctx, 6, 6, 68, 68, 16, 6, 0.25)
        draw_mark(ctx, 6, 6, 68, rgba(WHITE), rgba(THEME))
    with Canvas(out, "logo_running.png", 64, 64) as ctx:
        draw_mark(ctx, 2, 2, 60, theme_tile(2, 2, 60), rgba(WHITE))


def make_app_icons(out):
    with Canvas(out, "app_icon.png", 256, 256) as ctx:
        soft_shadow(ctx, 16, 16, 224, 224, 52, 12, 0.30)
        draw_mark(ctx, 16, 16, 224, theme_tile(16, 16, 224), rgba(WHITE))
    for size in (16, 32, 48):
        with Canvas(out, "app_icon_%d.png" % size, size, size) as ctx:
            draw_mark(ctx, 0, 0, size, theme_tile(0, 0, size), rgba(WHITE))


# --- Backgrounds ---

HERO_HEIGHT = 226


def hero(ctx, width, completed):
    g = cairo.LinearGradient(0, 0, width, HERO_HEIGHT)
    g.add_color_stop_rgb(0, *shade(THEME, 0.18))
    g.add_color_stop_rgb(1, *shade(THEME, -0.22))
    ctx.rectangle(0, 0, width, HERO_HEIGHT)
    ctx.set_source(g)
    ctx.fill()
    ctx.save()
    ctx.rectangle(0, 0, width, HERO_HEIGHT)
    ctx.clip()
    # Soft light circles and rings, kept faint so white text stays readable.
    for cx, cy, r, a in ((width - 70, -30, 190, 0.07), (40, HERO_HEIGHT + 40, 150, 0.06), (width - 10, 200, 90, 0.05)):
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        ctx.set_source_rgba(1, 1, 1, a)
        ctx.fill()
    ctx.set_line_width(1.2)
    for r in (120, 160, 200, 240):
        ctx.arc(width / 2, 80, r, 0, 2 * math.pi)
        ctx.set_source_rgba(1, 1, 1, 0.05)
        ctx.stroke()
    if completed:
        # Confetti of small dots and dashes around the centre.
        marks = [(110, 60, 0.5), (170, 30, 1.9), (520, 50, 2.6), (470, 120, 0.9), (90, 150, 2.2),
                 (560, 170, 1.2), (215, 150, 3.0), (430, 28, 0.3), (600, 100, 2.0), (60, 95, 1.1)]
        for i, (x, y, angle) in enumerate(marks):
            ctx.save()
            ctx.translate(x, y)
            ctx.rotate(angle)
            ctx.set_source_rgba(1, 1, 1, 0.28 if i % 2 else 0.18)
            if i % 3 == 0:
                ctx.arc(0, 0, 3.5, 0, 2 * math.pi)
                ctx.fill()
            else:
                rounded(ctx, -7, -2, 14, 4, 2)
                ctx.fill()
            ctx.restore()
    ctx.restore()
    # The white lower area, with a faint line where it meets the hero.
    ctx.rectangle(0, HERO_HEIGHT, width, 360 - HERO_HEIGHT)
    ctx.set_source_rgb(1, 1, 1)
    ctx.fill()


def make_backgrounds(out):
    for name, completed in (("backgroud.png", False), ("backgroud_complete.png", True)):
        with Canvas(out, name, 650, 360) as ctx:
            hero(ctx, 650, completed)


# --- Buttons, check boxes, small controls ---

def button(out, name, w, h, r, fill, border=None, shadow=None):
    with Canvas(out, name, w, h) as ctx:
        rounded(ctx, 0.5, 0.5, w - 1, h - 1, r)
        ctx.set_source(fill) if isinstance(fill, cairo.Pattern) else ctx.set_source_rgba(*fill)
        ctx.fill_preserve()
        if border:
            ctx.set_line_width(1)
            ctx.set_source_rgba(*border)
            ctx.stroke()
        ctx.new_path()
        if shadow:
            # A thin highlight on the upper edge gives the flat fill a little depth.
            rounded(ctx, 1.5, 1.5, w - 3, h - 3, r - 1)
            ctx.set_source_rgba(1, 1, 1, shadow)
            ctx.set_line_width(1)
            ctx.stroke()


def primary_fill(h, lift):
    return vertical_gradient(0, h, rgba(shade(THEME, 0.10 + lift)), rgba(shade(THEME, -0.06 + lift)))


def make_buttons(out):
    states = {"normal": 0.0, "hot": 0.12, "pushed": -0.16}
    for state, lift in states.items():
        button(out, "btn_primary_%s.png" % state, 200, 40, 8, primary_fill(40, lift), shadow=0.18 if state != "pushed" else None)
    button(out, "btn_primary_disabled.png", 200, 40, 8, rgba(shade(THEME, 0.55)))
    # Message-box buttons: btn_yes primary, btn_no secondary.
    suffix = {"normal": "", "hot": "_hot", "pushed": "_pushed"}
    for state, lift in states.items():
        button(out, "btn_yes%s.png" % suffix[state], 110, 28, 6, primary_fill(28, lift), shadow=0.18 if state != "pushed" else None)
    secondary = {"normal": (WHITE, 0.55), "hot": (shade(THEME, 0.92), 0.75), "pushed": (shade(THEME, 0.84), 1.0)}
    for state, (fill, border_alpha) in secondary.items():
        button(out, "btn_no%s.png" % suffix[state], 110, 28, 6, rgba(fill), border=rgba(THEME, border_alpha))
        button(out, "btn_secondary_%s.png" % state, 40, 32, 8, rgba(fill), border=rgba(THEME, border_alpha))
    button(out, "btn_secondary_disabled.png", 40, 32, 8, rgba(hex_rgb("#F3F4F6")), border=rgba(GREY_BORDER))

    # Caption buttons of the main window: white glyphs on the blue hero.
    for state, backdrop in (("normal", 0.0), ("hot", 0.18), ("pushed", 0.30)):
        for glyph in ("min", "close"):
            with Canvas(out, "btn_%s_%s.png" % (glyph, state), 20, 20) as ctx:
                if backdrop:
                    ctx.arc(10, 10, 10, 0, 2 * math.pi)
                    ctx.set_source_rgba(1, 1, 1, backdrop)
                    ctx.fill()
                caption_glyph(ctx, glyph, rgba(WHITE))
    # Caption buttons of the message boxes: grey glyphs on white; close turns red when hot.
    for state in ("normal", "hot", "pushed"):
        for glyph in ("min", "close"):
            with Canvas(out, "msg_%s_%s.png" % (glyph, state), 20, 20) as ctx:
                ink = rgba(GREY_TEXT)
                if state != "normal":
                    red = glyph == "close"
                    back = hex_rgb("#E5484D") if red else hex_rgb("#EEF1F5")
                    if state == "pushed":
                        back = shade(back, -0.12)
                    ctx.arc(10, 10, 10, 0, 2 * math.pi)
                    ctx.set_source_rgb(*back)
                    ctx.fill()
                    ink = rgba(WHITE) if red else rgba(hex_rgb("#4B5563"))
                caption_glyph(ctx, glyph, ink)


def caption_glyph(ctx, glyph, ink):
    ctx.set_source_rgba(*ink)
    ctx.set_line_width(1.6)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    if glyph == "min":
        ctx.move_to(6, 10.5)
        ctx.line_to(14, 10.5)
    else:
        ctx.move_to(6.5, 6.5)
        ctx.line_to(13.5, 13.5)
        ctx.move_to(13.5, 6.5)
        ctx.line_to(6.5, 13.5)
    ctx.stroke()


def make_checkboxes(out):
    variants = {"checkbox_unchecked.png": (False, GREY_BORDER), "checkbox_unchecked_hot.png": (False, THEME),
                "checkbox_checked.png": (True, THEME), "checkbox_checked_hot.png": (True, shade(THEME, 0.15))}
    for name, (checked, colour) in variants.items():
        with Canvas(out, name, 16, 16) as ctx:
            rounded(ctx, 0.5, 0.5, 15, 15, 4)
            if checked:
                ctx.set_source_rgb(*colour)
                ctx.fill()
                ctx.set_source_rgb(1, 1, 1)
                ctx.set_line_width(2)
                ctx.set_line_cap(cairo.LINE_CAP_ROUND)
                ctx.set_line_join(cairo.LINE_JOIN_ROUND)
                ctx.move_to(4, 8.3)
                ctx.line_to(6.8, 11)
                ctx.line_to(12, 5.2)
                ctx.stroke()
            else:
                ctx.set_source_rgb(1, 1, 1)
                ctx.fill_preserve()
                ctx.set_source_rgb(*colour)
                ctx.set_line_width(1)
                ctx.stroke()


def make_fields(out):
    for state, border in (("normal", GREY_BORDER), ("hot", shade(THEME, 0.35)), ("pushed", THEME)):
        with Canvas(out, "combo_%s.png" % state, 80, 32) as ctx:
            rounded(ctx, 0.5, 0.5, 79, 31, 6)
            ctx.set_source_rgb(*(WHITE if state != "pushed" else shade(THEME, 0.95)))
            ctx.fill_preserve()
            ctx.set_source_rgb(*border)
            ctx.set_line_width(1)
            ctx.stroke()
            ctx.set_source_rgb(*(hex_rgb("#6B7280") if state == "normal" else THEME))
            ctx.set_line_width(1.6)
            ctx.set_line_cap(cairo.LINE_CAP_ROUND)
            ctx.set_line_join(cairo.LINE_JOIN_ROUND)
            ctx.move_to(58, 13.5)
            ctx.line_to(62, 17.5)
            ctx.line_to(66, 13.5)
            ctx.stroke()
    with Canvas(out, "edit_bg.png", 40, 32) as ctx:
        rounded(ctx, 0.5, 0.5, 39, 31, 6)
        ctx.set_source_rgb(1, 1, 1)
        ctx.fill_preserve()
        ctx.set_source_rgb(*GREY_BORDER)
        ctx.set_line_width(1)
        ctx.stroke()
    for name, colour in (("scroll_thumb.png", hex_rgb("#C7CDD6")), ("scroll_thumb_hot.png", hex_rgb("#98A2B0"))):
        with Canvas(out, name, 10, 40) as ctx:
            rounded(ctx, 2, 1, 6, 38, 3)
            ctx.set_source_rgb(*colour)
            ctx.fill()
    with Canvas(out, "progress_bg.png", 20, 6) as ctx:
        rounded(ctx, 0, 0, 20, 6, 3)
        ctx.set_source_rgb(*hex_rgb("#E6EBF2"))
        ctx.fill()
    with Canvas(out, "progress_fore.png", 20, 6) as ctx:
        rounded(ctx, 0, 0, 20, 6, 3)
        g = cairo.LinearGradient(0, 0, 20, 0)
        g.add_color_stop_rgb(0, *shade(THEME, 0.15))
        g.add_color_stop_rgb(1, *THEME)
        ctx.set_source(g)
        ctx.fill()
    dots = {"dot_normal.png": (hex_rgb("#C5D0DE"), 4), "dot_hot.png": (shade(THEME, 0.45), 4.5),
            "dot_selected.png": (THEME, 5)}
    for name, (colour, radius) in dots.items():
        with Canvas(out, name, 12, 12) as ctx:
            ctx.arc(6, 6, radius, 0, 2 * math.pi)
            ctx.set_source_rgb(*colour)
            ctx.fill()


# --- Message boxes and icons ---

def message_background(out, name, w, h):
    with Canvas(out, name, w, h) as ctx:
        ctx.rectangle(0, 0, w, h)
        ctx.set_source_rgb(1, 1, 1)
        ctx.fill()
        ctx.rectangle(0, 0, w, 3)
        ctx.set_source_rgb(*THEME)
        ctx.fill()
        ctx.rectangle(0, 134, w, h - 134)
        ctx.set_source_rgb(*hex_rgb("#F6F8FB"))
        ctx.fill()
        ctx.rectangle(0, 134, w, 1)
        ctx.set_source_rgb(*hex_rgb("#E8ECF2"))
        ctx.fill()
        ctx.rectangle(0.5, 0.5, w - 1, h - 1)
        ctx.set_source_rgb(*hex_rgb("#CDD4DE"))
        ctx.set_line_width(1)
        ctx.stroke()


def badge(out, name, size, colour, glyph):
    with Canvas(out, name, size, size) as ctx:
        s = size / 40
        ctx.arc(20 * s, 20 * s, 19 * s, 0, 2 * math.pi)
        ctx.set_source_rgba(*colour, 0.14)
        ctx.fill()
        ctx.arc(20 * s, 20 * s, 15 * s, 0, 2 * math.pi)
        ctx.set_source_rgb(*colour)
        ctx.fill()
        ctx.set_source_rgb(1, 1, 1)
        if glyph == "!":
            rounded(ctx, 18.2 * s, 11 * s, 3.6 * s, 12 * s, 1.8 * s)
            ctx.fill()
            ctx.arc(20 * s, 27.8 * s, 2.1 * s, 0, 2 * math.pi)
            ctx.fill()
        else:
            centred_text(ctx, glyph, 20 * s, 20.5 * s, 21 * s, WHITE)


def make_message_art(out):
    message_background(out, "bg_message.png", 500, 190)
    message_background(out, "bg_message_down.png", 452, 190)
    badge(out, "message_help.png", 40, THEME, "?")
    badge(out, "message_exclamation.png", 40, AMBER, "!")
    with Canvas(out, "icon_warning.png", 16, 16) as ctx:
        ctx.move_to(8, 1.5)
        ctx.line_to(15, 14.5)
        ctx.line_to(1, 14.5)
        ctx.close_path()
        ctx.set_line_join(cairo.LINE_JOIN_ROUND)
        ctx.set_line_width(1.5)
        ctx.set_source_rgb(*AMBER)
        ctx.fill_preserve()
        ctx.stroke()
        ctx.set_source_rgb(1, 1, 1)
        rounded(ctx, 7.2, 5.5, 1.6, 5, 0.8)
        ctx.fill()
        ctx.arc(8, 12.3, 0.95, 0, 2 * math.pi)
        ctx.fill()


# --- Install animation frames (650 x 300; captions are drawn in by the installer at y 40..140) ---

def frame_base(ctx, tint):
    g = cairo.LinearGradient(0, 0, 0, 300)
    g.add_color_stop_rgb(0, *shade(tint, 0.93))
    g.add_color_stop_rgb(1, 1, 1, 1)
    ctx.rectangle(0, 0, 650, 300)
    ctx.set_source(g)
    ctx.fill()
    for cx, cy, r in ((40, 260, 90), (620, 30, 110)):
        ctx.arc(cx, cy, r, 0, 2 * math.pi)
        ctx.set_source_rgba(*tint, 0.05)
        ctx.fill()


def card(ctx, x, y, w, h, r=10):
    soft_shadow(ctx, x, y, w, h, r, 6, 0.10)
    rounded(ctx, x, y, w, h, r)
    ctx.set_source_rgb(1, 1, 1)
    ctx.fill()


def frame_create(ctx):
    frame_base(ctx, THEME)
    # An editor window: toolbar, canvas with a landscape, side panel.
    x, y, w, h = 205, 142, 240, 120
    card(ctx, x, y, w, h)
    for i, c in enumerate(("#F87171", "#FBBF24", "#34D399")):
        ctx.arc(x + 14 + i * 11, y + 11, 3.2, 0, 2 * math.pi)
        ctx.set_source_rgb(*hex_rgb(c))
        ctx.fill()
    rounded(ctx, x + 10, y + 22, 160, 88, 6)
    ctx.set_source_rgb(*shade(THEME, 0.85))
    ctx.fill()
    ctx.save()
    rounded(ctx, x + 10, y + 22, 160, 88, 6)
    ctx.clip()
    ctx.arc(x + 130, y + 48, 11, 0, 2 * math.pi)
    ctx.set_source_rgb(*hex_rgb("#FBBF24"))
    ctx.fill()
    ctx.move_to(x + 10, y + 110)
    ctx.line_to(x + 60, y + 58)
    ctx.line_to(x + 95, y + 92)
    ctx.line_to(x + 120, y + 72)
    ctx.line_to(x + 170, y + 110)
    ctx.close_path()
    ctx.set_source_rgb(*THEME)
    ctx.fill()
    ctx.restore()
    for i in range(4):
        rounded(ctx, x + 180, y + 24 + i * 20, 50 - (i % 2) * 14, 8, 4)
        ctx.set_source_rgb(*hex_rgb("#E5EAF1"))
        ctx.fill()
    # A floating brush badge.
    ctx.arc(x + w - 6, y + h - 8, 17, 0, 2 * math.pi)
    ctx.set_source_rgb(*THEME)
    ctx.fill()
    ctx.set_source_rgb(1, 1, 1)
    ctx.set_line_width(3)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.move_to(x + w - 13, y + h - 1)
    ctx.line_to(x + w + 1, y + h - 15)
    ctx.stroke()


def sparkle(ctx, cx, cy, r, colour):
    ctx.move_to(cx, cy - r)
    for a in range(1, 8):
        angle = -math.pi / 2 + a * math.pi / 4
        radius = r if a % 2 == 0 else r * 0.32
        ctx.line_to(cx + radius * math.cos(angle), cy + radius * math.sin(angle))
    ctx.close_path()
    ctx.set_source_rgb(*colour)
    ctx.fill()


def frame_templates(ctx):
    frame_base(ctx, shade(THEME, -0.1))
    colours = [shade(THEME, 0.55), THEME, shade(THEME, 0.3)]
    for i, (dx, dy) in enumerate(((170, 160), (270, 148), (370, 160))):
        w, h = 110, 100 if i != 1 else 118
        card(ctx, dx, dy, w, h)
        rounded(ctx, dx + 8, dy + 8, w - 16, h - 44, 6)
        ctx.set_source_rgb(*colours[i])
        ctx.fill()
        for line in range(2):
            rounded(ctx, dx + 8, dy + h - 30 + line * 12, (w - 16) * (0.8 - line * 0.3), 6, 3)
            ctx.set_source_rgb(*hex_rgb("#E2E8F0"))
            ctx.fill()
    # The middle card gets a play triangle and sparkles: one click, done.
    ctx.move_to(318, 180)
    ctx.line_to(318, 206)
    ctx.line_to(340, 193)
    ctx.close_path()
    ctx.set_source_rgb(1, 1, 1)
    ctx.fill()
    sparkle(ctx, 392, 146, 11, hex_rgb("#FBBF24"))
    sparkle(ctx, 160, 150, 7, shade(THEME, 0.2))


def frame_share(ctx):
    frame_base(ctx, THEME)
    centre = (325, 205)
    nodes = [(215, 175), (435, 175), (250, 252), (400, 252)]
    ctx.set_line_width(2)
    ctx.set_dash([5, 5])
    for nx, ny in nodes:
        ctx.move_to(*centre)
        ctx.line_to(nx, ny)
        ctx.set_source_rgba(*THEME, 0.45)
        ctx.stroke()
    ctx.set_dash([])
    # Cloud in the middle.
    cx, cy = centre
    soft_shadow(ctx, cx - 48, cy - 20, 96, 46, 23, 6, 0.12)
    ctx.set_source_rgb(*THEME)
    for ox, oy, r in ((-22, 4, 22), (6, -10, 28), (30, 6, 20)):
        ctx.arc(cx + ox, cy + oy, r, 0, 2 * math.pi)
        ctx.fill()
    rounded(ctx, cx - 44, cy + 2, 94, 24, 12)
    ctx.fill()
    ctx.set_source_rgb(1, 1, 1)
    ctx.set_line_width(3)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.set_line_join(cairo.LINE_JOIN_ROUND)
    ctx.move_to(cx + 4, cy + 18)
    ctx.line_to(cx + 4, cy - 6)
    ctx.move_to(cx - 6, cy + 3)
    ctx.line_to(cx + 4, cy - 7)
    ctx.line_to(cx + 14, cy + 3)
    ctx.stroke()
    # Devices around it: laptop, phone, tablet, film.
    laptop, phone, tablet, film = nodes
    card(ctx, laptop[0] - 30, laptop[1] - 20, 60, 38, 5)
    rounded(ctx, laptop[0] - 24, laptop[1] - 14, 48, 26, 3)
    ctx.set_source_rgb(*shade(THEME, 0.7))
    ctx.fill()
    rounded(ctx, laptop[0] - 38, laptop[1] + 18, 76, 6, 3)
    ctx.set_source_rgb(*hex_rgb("#CBD5E1"))
    ctx.fill()
    card(ctx, phone[0] - 15, phone[1] - 26, 30, 52, 7)
    rounded(ctx, phone[0] - 10, phone[1] - 20, 20, 36, 3)
    ctx.set_source_rgb(*shade(THEME, 0.55))
    ctx.fill()
    card(ctx, tablet[0] - 26, tablet[1] - 18, 52, 36, 6)
    rounded(ctx, tablet[0] - 20, tablet[1] - 12, 40, 24, 3)
    ctx.set_source_rgb(*shade(THEME, 0.4))
    ctx.fill()
    card(ctx, film[0] - 26, film[1] - 18, 52, 36, 6)
    ctx.move_to(film[0] - 6, film[1] - 9)
    ctx.line_to(film[0] - 6, film[1] + 9)
    ctx.line_to(film[0] + 9, film[1])
    ctx.close_path()
    ctx.set_source_rgb(*THEME)
    ctx.fill()


def make_animation(out):
    for number, draw in ((1, frame_create), (2, frame_templates), (3, frame_share)):
        with Canvas(out, "anima/%d.png" % number, 650, 300) as ctx:
            draw(ctx)


# --- Launch splash: a white card and 21 frames of a turning ring around the logo ---

RING_CENTRE = (160, 132)
RING_RADIUS = 54


def make_splash(out):
    with Canvas(out, "waiting.png", 320, 320) as ctx:
        soft_shadow(ctx, 24, 24, 272, 272, 28, 14, 0.28)
        rounded(ctx, 24, 24, 272, 272, 28)
        ctx.set_source_rgb(1, 1, 1)
        ctx.fill()
        ctx.arc(*RING_CENTRE, RING_RADIUS, 0, 2 * math.pi)
        ctx.set_source_rgb(*hex_rgb("#E8EEF7"))
        ctx.set_line_width(6)
        ctx.stroke()
    steps = 21
    for frame in range(steps):
        with Canvas(out, "gif/bg%02d.png" % frame, 320, 320) as ctx:
            head = -math.pi / 2 + frame * 2 * math.pi / steps
            sweep = math.radians(110)
            segments = 40
            ctx.set_line_width(6)
            for i in range(segments):
                a0 = head - sweep + sweep * i / segments
                a1 = head - sweep + sweep * (i + 1) / segments
                ctx.arc(*RING_CENTRE, RING_RADIUS, a0, a1 + 0.01)
                ctx.set_source_rgba(*THEME, ((i + 1) / segments) ** 1.5)
                ctx.stroke()
            ctx.set_line_cap(cairo.LINE_CAP_ROUND)
            ctx.arc(*RING_CENTRE, RING_RADIUS, head - 0.02, head)
            ctx.set_source_rgb(*THEME)
            ctx.stroke()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    default_out = Path(__file__).resolve().parents[2] / "skin" / "skin"
    parser.add_argument("--out", type=Path, default=default_out)
    out = parser.parse_args().out
    in_windows = (make_logos, make_backgrounds, make_buttons, make_checkboxes, make_fields, make_message_art,
                  make_animation, make_splash)
    for make in (make_app_icons, *in_windows):
        make(out)
    # The 2x set; the window manager's icon comes in its own sizes.
    Canvas.density = 2
    for make in in_windows:
        make(out)


if __name__ == "__main__":
    main()
