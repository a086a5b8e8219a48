#!/usr/bin/env python3
"""Builds the page's two monospaced Chinese fonts as WOFF2 files.

Latin, punctuation, box drawing and the rest of a programmer's alphabet come from
JetBrains Mono; every wide Chinese character comes from ZCOOL KuaiLe or ZCOOL XiaoWei,
scaled and centred into a box of exactly two Latin cells so that terminal tables line
up. The Chinese glyphs stay split into the frequency slices their npm packages ship, so
a page loads only the slices its text needs; the slices become faces of one family
through their unicode ranges, listed in manifest.json for the page to register.

usage: build_fonts.py LATIN_TTF FONTSOURCE_DIR OUT_DIR
"""

import json
import re
import sys
import unicodedata
from pathlib import Path

from fontTools import subset
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.boundsPen import BoundsPen
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.pens.transformPen import TransformPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

FAMILIES = [
    ("Vorpex Mono KuaiLe", "vorpex-mono-kuaile", "zcool-kuaile", "ZCOOL-KuaiLe"),
    ("Vorpex Mono XiaoWei", "vorpex-mono-xiaowei", "zcool-xiaowei", "ZCOOL-XiaoWei"),
]
UPM = 1000
# The ideograph whose ink sets a family's scale and vertical place, how much of the
# line box its ink fills, and the room it keeps on each side inside its two cells.
REFERENCE = "国"
INK_SHARE = 0.75
SIDE_MARGIN = 50
OFL_NOTE = "This Font Software is licensed under the SIL Open Font License, Version 1.1."
OFL_URL = "https://openfontlicense.org"


def is_wide(cp):
    return unicodedata.east_asian_width(chr(cp)) in ("W", "F")


def unicode_range(cps):
    """Codepoints as the CSS unicode-range text, runs joined into ranges."""
    parts, start, prev = [], None, None
    for cp in sorted(cps) + [None]:
        if start is not None and cp == prev + 1:
            prev = cp
            continue
        if start is not None:
            parts.append(f"U+{start:x}" if start == prev else f"U+{start:x}-{prev:x}")
        start = prev = cp
    return ",".join(parts)


class Metrics:
    """The Latin font's cell and line box, which every face of a family shares."""

    def __init__(self, latin):
        self.cell = latin["hmtx"]["space"][0]
        self.ascent = latin["hhea"].ascent
        self.descent = latin["hhea"].descent
        # Chinese glyphs are centred on the middle of the line box.
        self.middle = (self.ascent + self.descent) / 2


def name_records(family, copyright_text):
    ps = family.replace(" ", "") + "-Regular"
    return {
        "copyright": copyright_text,
        "familyName": family,
        "styleName": "Regular",
        "uniqueFontIdentifier": f"{ps};1.000",
        "fullName": f"{family} Regular",
        "version": "Version 1.000",
        "psName": ps,
        "licenseDescription": OFL_NOTE,
        "licenseInfoURL": OFL_URL,
    }


def latin_face(latin_path, family, copyright_text, out):
    """JetBrains Mono Regular without ligatures, renamed to the family."""
    font = TTFont(latin_path)
    options = subset.Options()
    options.layout_features = []
    options.name_IDs = []
    options.notdef_outline = True
    sub = subset.Subsetter(options)
    cps = {cp for cp in font.getBestCmap() if not is_wide(cp)}
    sub.populate(unicodes=cps)
    sub.subset(font)
    font["name"].names = []
    for name_id, text in enumerate_names(family, copyright_text):
        font["name"].setName(text, name_id, 3, 1, 0x409)
    save_woff2(font, font["head"].modified, out)
    return cps


def save_woff2(font, stamp, out):
    """Saves with the given timestamps instead of the time of the build, so that the same
    inputs always give the same bytes."""
    font["head"].created = font["head"].modified = stamp
    font.recalcTimestamp = False
    font.flavor = "woff2"
    font.save(out)


def enumerate_names(family, copyright_text):
    keys = {"copyright": 0, "familyName": 1, "styleName": 2, "uniqueFontIdentifier": 3, "fullName": 4,
            "version": 5, "psName": 6, "licenseDescription": 13, "licenseInfoURL": 14}
    return [(keys[k], v) for k, v in name_records(family, copyright_text).items()]


def wide_glyph(glyph_set, name, transform):
    recording = DecomposingRecordingPen(glyph_set)
    glyph_set[name].draw(recording)
    pen = TTGlyphPen(None)
    recording.replay(TransformPen(pen, transform))
    return pen.glyph()


class WideSource:
    """One slice of the Chinese font and how its glyphs map into two Latin cells."""

    def __init__(self, path, metrics, placement):
        self.font = TTFont(path)
        self.glyph_set = self.font.getGlyphSet()
        self.metrics = metrics
        self.scale, self.dy = placement

    def transform(self, advance):
        s = self.scale
        dx = (2 * self.metrics.cell - advance * s) / 2
        return (s, 0, 0, s, dx, self.dy)

    def glyph(self, name):
        advance = self.font["hmtx"][name][0]
        return wide_glyph(self.glyph_set, name, self.transform(advance))


def placement(fontsource, package, metrics):
    """One scale and vertical shift for the whole family, from the reference ideograph's
    ink: it fills a fixed share of the line box (never wider than two cells less the
    margins) and sits centred on the line's middle."""
    for _, path in slice_paths(fontsource, package):
        font = TTFont(path)
        name = font.getBestCmap().get(ord(REFERENCE))
        if not name:
            continue
        glyph_set = font.getGlyphSet()
        pen = BoundsPen(glyph_set)
        glyph_set[name].draw(pen)
        x_min, y_min, x_max, y_max = pen.bounds
        line = metrics.ascent - metrics.descent
        scale = min(INK_SHARE * line / (y_max - y_min), (2 * metrics.cell - 2 * SIDE_MARGIN) / (x_max - x_min))
        return scale, metrics.middle - scale * (y_min + y_max) / 2
    raise SystemExit(f"no {REFERENCE} found in {package}")


def wide_face(source, cps, family, copyright_text, metrics, stamp, out):
    cmap = source.font.getBestCmap()
    names = {cp: f"u{cp:04X}" for cp in cps}
    empty = TTGlyphPen(None).glyph()
    glyphs = {".notdef": empty}
    widths = {".notdef": (2 * metrics.cell, 0)}
    for cp in sorted(cps):
        glyph = source.glyph(cmap[cp])
        glyphs[names[cp]] = glyph
        xs = [x for x, _ in glyph.coordinates] if glyph.numberOfContours > 0 else [0]
        widths[names[cp]] = (2 * metrics.cell, min(xs))
    builder = FontBuilder(UPM, isTTF=True)
    builder.setupGlyphOrder(list(glyphs))
    builder.setupCharacterMap({cp: names[cp] for cp in cps})
    builder.setupGlyf(glyphs)
    builder.setupHorizontalMetrics(widths)
    builder.setupHorizontalHeader(ascent=metrics.ascent, descent=metrics.descent)
    builder.setupNameTable(name_records(family, copyright_text))
    builder.setupOS2(sTypoAscender=metrics.ascent, sTypoDescender=metrics.descent, sTypoLineGap=0,
                     usWinAscent=metrics.ascent, usWinDescent=-metrics.descent, fsType=0,
                     achAvgCharWidth=2 * metrics.cell)
    builder.setupPost()
    save_woff2(builder.font, stamp, out)


def copyright_of(font):
    return font["name"].getDebugName(0)


def slice_paths(fontsource, package):
    pattern = re.compile(rf"{package}-(\d+)-400-normal\.woff2$")
    found = []
    for path in fontsource.glob(f"{package}/files/*.woff2"):
        match = pattern.search(path.name)
        if match:
            found.append((int(match.group(1)), path))
    return sorted(found)


def build_family(latin_path, fontsource, out_dir, spec, metrics):
    family, slug, package, licence_name = spec
    latin = TTFont(latin_path)
    latin_copyright = copyright_of(latin)
    slices = slice_paths(fontsource, package)
    wide_copyright = copyright_of(TTFont(slices[0][1]))
    copyright_text = f"{latin_copyright}; {wide_copyright}"
    latin_file = f"{slug}-latin.woff2"
    latin_cps = latin_face(latin_path, family, copyright_text, out_dir / latin_file)
    faces = [{"file": latin_file, "unicodeRange": unicode_range(latin_cps)}]
    place = placement(fontsource, package, metrics)
    seen = set(latin_cps)
    for index, path in slices:
        source = WideSource(path, metrics, place)
        cps = {cp for cp in source.font.getBestCmap() if is_wide(cp) and cp not in seen}
        if not cps:
            continue
        seen |= cps
        file = f"{slug}-{index}.woff2"
        wide_face(source, cps, family, copyright_text, metrics, latin["head"].modified, out_dir / file)
        faces.append({"file": file, "unicodeRange": unicode_range(cps)})
    licence = (fontsource / package / "LICENSE").read_text(encoding="utf-8")
    (out_dir / f"OFL-{licence_name}.txt").write_text(licence, encoding="utf-8")
    return {"family": family, "faces": faces}, licence


def latin_licence(latin_path, ofl_text):
    """JetBrains Mono's own notice over the same licence text the other sources carry."""
    body = ofl_text[ofl_text.index("-----------------------------------------------------------"):]
    notice = copyright_of(TTFont(latin_path))
    return f"{notice}\n\n{OFL_NOTE}\nThis license is copied below, and is also available with a FAQ at:\n{OFL_URL}\n\n\n{body}"


def main(argv):
    if len(argv) != 4:
        raise SystemExit(__doc__)
    latin_path, fontsource, out_dir = Path(argv[1]), Path(argv[2]), Path(argv[3])
    out_dir.mkdir(parents=True, exist_ok=True)
    metrics = Metrics(TTFont(latin_path))
    families, licence = [], ""
    for spec in FAMILIES:
        entry, licence = build_family(latin_path, fontsource, out_dir, spec, metrics)
        families.append(entry)
    (out_dir / "OFL-JetBrainsMono.txt").write_text(latin_licence(latin_path, licence), encoding="utf-8")
    manifest = {"cell": metrics.cell, "families": families}
    (out_dir / "manifest.json").write_text(json.dumps(manifest, separators=(",", ":")), encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv)
