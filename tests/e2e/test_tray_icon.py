"""The tray icon as panels of every colour show it: the icon the item names,
found through its IconThemePath and drawn as it is, and the symbolic icon
that panels may look up and recolour themselves; the pixmap for panels that
draw pictures only, over black and over white; the XEmbed icon in
trayer on a dark and on a light background, with and without the colours
that a tray asks of symbolic icons (_NET_SYSTEM_TRAY_COLORS).

An icon stands out when the pixels that contrast with the background at
least 4.5:1 (WCAG's relative-luminance contrast, for text of normal size)
trace all of its figure: no part of it lies further than a sixteenth of the
icon's size from such a pixel."""

import math
import os

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

import harness  # noqa: E402
import x11  # noqa: E402
from waiting import wait_for  # noqa: E402

ICON_NAME = "dev.drovek.server-app-tray"
SYMBOLIC_ICON_NAME = "dev.drovek.server-app-symbolic"
LEGIBLE = 4.5
DARK, LIGHT = (0x20, 0x20, 0x20), (0xF0, 0xF0, 0xF0)
# Black and white, and the dark and the light panel of GNOME's themes, in
# whose own text colour (#2e3436) panels that recolour nothing have drawn
# symbolic icons on dark panels.
PANELS = ((0, 0, 0), (0xFF, 0xFF, 0xFF), (0x2E, 0x34, 0x36), (0xF6, 0xF5, 0xF4))
# Light grey as Adwaita-dark's panel text, then a yellow no theme has.
TRAY_TEXT, OTHER_TRAY_TEXT = (0xEE, 0xEE, 0xEC), (0xFF, 0xCC, 0x00)


def luminance(rgb):
    def linear(channel):
        c = channel / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

    r, g, b = map(linear, rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    lighter, darker = sorted((luminance(a), luminance(b)), reverse=True)
    return (lighter + 0.05) / (darker + 0.05)


def legibility(colours, figure, size, background):
    """What keeps the icon from standing out on `background`, or None:
    `colours` and `figure` (whether each pixel belongs to the shape) are
    rows of a `size` x `size` image."""
    shape = [(x, y) for y in range(size) for x in range(size) if figure[y][x]]
    visible = {(x, y) for x, y in shape if contrast(colours[y][x], background) >= LEGIBLE}
    if not shape:
        return "nothing drawn"
    reach = math.ceil(size / 16)
    lost = [(x, y) for x, y in shape
            if not any((x + dx, y + dy) in visible for dx in range(-reach, reach + 1)
                       for dy in range(-reach, reach + 1))]
    if lost:
        best = max(contrast(colours[y][x], background) for x, y in shape)
        return (f"{len(lost)} of {len(shape)} pixels of the shape lie more than {reach} px from one that "
                f"stands out 4.5:1 on {background}; the best contrast is {best:.2f}:1")
    return None


def over(pixmap, background):
    """The rows of an ARGB32 pixmap (width, height, bytes) composed over
    `background`, and which of its pixels are mostly opaque."""
    width, height, argb = pixmap
    colours, figure = [], []
    for y in range(height):
        row_colours, row_figure = [], []
        for x in range(width):
            a, r, g, b = argb[(y * width + x) * 4:][:4]
            row_colours.append(tuple(round((c * a + k * (255 - a)) / 255) for c, k in zip((r, g, b), background)))
            row_figure.append(a >= 128)
        colours.append(row_colours)
        figure.append(row_figure)
    return colours, figure


def argb(pixbuf):
    """A GdkPixbuf's pixels as a pixmap of the item's kind: (width, height,
    ARGB32 bytes)."""
    width, height = pixbuf.get_width(), pixbuf.get_height()
    pixels, stride, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    out = bytearray()
    for y in range(height):
        for x in range(width):
            r, g, b, a = (pixels[y * stride + x * channels:][:4] if channels == 4
                          else (*pixels[y * stride + x * channels:][:3], 255))
            out += bytes((a, r, g, b))
    return width, height, bytes(out)


def theme_with(properties):
    """The icon themes as a panel built on GTK looks icons up: the system's
    and the item's IconThemePath."""
    theme = Gtk.IconTheme.new()
    theme.append_search_path(properties["IconThemePath"])
    return theme


class ItemIconTest(harness.AppTestCase):
    def setUp(self):
        super().setUp()
        self.watcher, self.app, self.item = self.start_with_item()

    def test_the_icon_name_resolves_through_the_theme_path_to_a_colour_svg_that_stands_out(self):
        properties = self.item.properties()
        self.assertEqual(properties["IconName"], ICON_NAME)
        # A build finds its icons beside itself, in a folder shaped as a theme.
        self.assertEqual(os.path.realpath(properties["IconThemePath"]),
                         os.path.join(os.path.dirname(os.path.realpath(harness.APP)), "icons"))

        theme = theme_with(properties)
        for size in (22, 64):
            info = theme.lookup_icon(ICON_NAME, size, Gtk.IconLookupFlags.FORCE_SIZE)
            self.assertIsNotNone(info, f"{ICON_NAME} in the themes and {properties['IconThemePath']}")
            self.assertTrue(info.get_filename().endswith(f"/scalable/apps/{ICON_NAME}.svg"), info.get_filename())
            # Drawn as it is: a panel that recolours symbolic icons leaves it alone.
            self.assertFalse(info.is_symbolic())
            pixmap = argb(info.load_icon())
            self.assertEqual(pixmap[:2], (size, size))
            for background in PANELS:
                with self.subTest(size=size, background=background):
                    self.assertIsNone(legibility(*over(pixmap, background), size, background))

    def test_the_symbolic_icon_beside_the_executable_is_recoloured_whole(self):
        properties = self.item.properties()
        info = theme_with(properties).lookup_icon(SYMBOLIC_ICON_NAME, 16, 0)
        self.assertIsNotNone(info, f"{SYMBOLIC_ICON_NAME} in the themes and {properties['IconThemePath']}")
        self.assertTrue(info.get_filename().endswith(f"/symbolic/apps/{SYMBOLIC_ICON_NAME}.svg"),
                        info.get_filename())
        # Every pixel it draws takes the panel's colour.
        pixbuf, was_symbolic = info.load_symbolic(Gdk.RGBA(1, 0, 0, 1), None, None, None)
        self.assertTrue(was_symbolic)
        self.assertTrue(pixbuf.get_has_alpha())
        pixels = pixbuf.get_pixels()
        stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
        drawn = [pixels[y * stride + x * channels:][:4] for y in range(pixbuf.get_height())
                 for x in range(pixbuf.get_width())]
        drawn = [p for p in drawn if p[3] > 0]
        self.assertGreater(len(drawn), pixbuf.get_width() * pixbuf.get_height() // 5, "a shape of some size")
        self.assertEqual({tuple(p[:3]) for p in drawn}, {(255, 0, 0)})

    def test_the_pixmap_stands_out_on_black_and_on_white(self):
        [pixmap] = self.item.properties()["IconPixmap"]
        self.assertEqual(pixmap[:2], (64, 64))
        for background in ((0, 0, 0), (255, 255, 255)):
            with self.subTest(background=background):
                self.assertIsNone(legibility(*over(pixmap, background), 64, background))


def tinted(rgb):
    """trayer's options for a background of that colour."""
    return ("--transparent", "true", "--alpha", "0", "--tint", "0x%02x%02x%02x" % rgb)


def icon_pixels(case, tint):
    """The XEmbed icon's pixels on the screen (a square, the icon's height
    across, centred) and the tray's background there, which is `tint`."""
    icon = case.tray_icon()
    size = icon.height
    left = icon.x + (icon.width - size) // 2
    shot = case.desktop.screenshot()
    colours = [[shot.pixel(left + x, icon.y + y) for x in range(size)] for y in range(size)]
    background = colours[0][0]
    case.assertTrue(x11.near(background, tint, 8), f"the tray's background {background}")
    return colours, size, background


def assert_stands_out(case, tint):
    """The icon's pixels, once drawn, after checking that it stands out."""
    last = None

    # Drawn, and the same in two screenshots in a row: not caught while
    # the tray is still painting it.
    def drawn():
        nonlocal last
        colours, size, background = icon_pixels(case, tint)
        figure = [[not x11.near(c, background, 16) for c in row] for row in colours]
        settled, last = colours == last, colours
        return (colours, figure, size, background) if settled and any(map(any, figure)) else None

    colours, figure, size, background = wait_for(drawn, "the icon to be drawn")
    case.assertIsNone(legibility(colours, figure, size, background))
    return colours


def ink(colours, background):
    """The colour of the pixels that stand out most."""
    return max((c for row in colours for c in row), key=lambda c: contrast(c, background))


def set_tray_text(case, rgb):
    """The tray's colours for symbolic icons: the text, then error, warning
    and success colours, 16 bits a channel, on the tray's manager window."""
    owner = x11.selection_owner(case.desktop.display, "_NET_SYSTEM_TRAY_S0")
    case.assertNotEqual(owner, 0, "a tray owns its selection")
    colours = [rgb, (0xCC, 0, 0), (0xF5, 0x79, 0), (0x4E, 0x9A, 0x06)]
    x11.set_cardinals(case.desktop.display, owner, "_NET_SYSTEM_TRAY_COLORS",
                      [channel * 0x101 for colour in colours for channel in colour])


class XembedIconOnDarkTrayTest(harness.AppTestCase):
    TRAY_OPTIONS = tinted(DARK)

    def test_the_icon_stands_out_without_the_trays_colours(self):
        self.write_config()
        self.start_app()
        assert_stands_out(self, DARK)

    def test_the_icon_takes_the_trays_text_colour_and_follows_it(self):
        self.write_config()
        set_tray_text(self, TRAY_TEXT)
        self.start_app()
        self.assertTrue(x11.near(ink(assert_stands_out(self, DARK), DARK), TRAY_TEXT, 8))

        set_tray_text(self, OTHER_TRAY_TEXT)
        wait_for(lambda: x11.near(ink(icon_pixels(self, DARK)[0], DARK), OTHER_TRAY_TEXT, 8),
                 "the icon in the tray's new colour")
        assert_stands_out(self, DARK)

    def test_a_new_tray_without_colours_gets_the_outlined_icon(self):
        self.write_config()
        set_tray_text(self, OTHER_TRAY_TEXT)
        self.start_app()
        self.assertTrue(x11.near(ink(assert_stands_out(self, DARK), DARK), OTHER_TRAY_TEXT, 8))

        self.desktop.restart_tray()
        wait_for(lambda: x11.near(ink(icon_pixels(self, DARK)[0], DARK), (0xFF, 0xFF, 0xFF), 8),
                 "the outlined icon, white on black, in the new tray")
        assert_stands_out(self, DARK)


class XembedIconOnLightTrayTest(harness.AppTestCase):
    TRAY_OPTIONS = tinted(LIGHT)

    def test_the_icon_stands_out_without_the_trays_colours(self):
        self.write_config()
        self.start_app()
        assert_stands_out(self, LIGHT)
