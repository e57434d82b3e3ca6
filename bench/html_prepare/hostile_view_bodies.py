#!/usr/bin/env python3
"""Writes small mails that used to hold the mail view's window (text layout on the UI thread),
one file per case, to feed `bench_html_prepare --view FILE WIDTH`:

    bench/html_prepare/hostile_view_bodies.py OUT_DIR
    for f in OUT_DIR/*; do build/bench/html_prepare/bench_html_prepare --view "$f" 800; done

Each case is a few hundred bytes to a few megabytes: nested layout tables (declared, and the ones the
display emulation draws for flex containers and floats), wide spans, formatting elements left
open before many paragraphs, unbroken words, a flex row of many children, many nested tables,
bodies shown as plain text, nested tables inside an attached mail file (.eml), and bodies of mails
without an HTML part (.txt: one long line of a word or of words, a million short lines), and the
shapes whose cost lies in Qt's shaping and line breaking rather than in structure: many images
(with and without sizes, data: ones, large data: pictures), lines that must not wrap (nobr,
white-space:nowrap, pre), cells of one long word, bidi controls and embeddings, combining marks,
one grapheme of many marks or joined emoji, scripts written without spaces, zero-width spaces and
many spans of one letter.
"""
import base64
import os
import struct
import sys
import zlib


def nested(depth, open_tag, close_tag, inner="deepest"):
    return open_tag * depth + inner + close_tag * depth


def png(width, height):
    """A black-and-white PNG of WIDTH x HEIGHT (one bit a pixel, so a large picture stays a few KB)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\0" + b"\x55" * ((width + 7) // 8)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height, 9)) + chunk(b"IEND", b""))


def data_png(width, height):
    return "data:image/png;base64," + base64.b64encode(png(width, height)).decode("ascii")


def words(count, word="word"):
    return " ".join(f"{word}{i}" for i in range(count))


def shaping_cases():
    """Shapes that cost Qt's shaping and line breaking on the UI thread (each under 1 MB of HTML
    unless its name says otherwise)."""
    # Many images: with sizes, without, data: ones (a small picture repeated, and one each).
    for count in (5_000, 20_000):
        yield f"images-{count}.html", "".join(f'<img src="https://example.org/i{i}.png">' for i in range(count))
        yield f"images-sized-{count}.html", "".join(
            f'<img src="https://e.org/{i}" width=20 height=20>' for i in range(count))
    small = data_png(8, 8)
    yield "images-data-5000.html", "".join(f'<img src="{small}" alt="{i}">' for i in range(5_000))
    yield "images-data-sized-6000.html", "".join(
        f'<img src="{small}" width={8 + i % 5} height=8>' for i in range(6_000))
    yield "images-in-text-5000.html", "<p>" + "".join(
        f'word{i} <img src="https://example.org/i{i}.png" width="16" height="16"> ' for i in range(5_000)) + "</p>"
    # Large data: pictures: decoded and scaled somewhere, never on the UI thread.
    large = data_png(4_000, 4_000)
    yield "images-data-4000px-30.html", "".join(f'<p><img src="{large}" alt="{i}"></p>' for i in range(30))
    # Lines that must not wrap.
    yield "nobr-words-40000.html", "<nobr>" + words(40_000) + "</nobr>"
    yield "nobr-words-190000.html", "<nobr>" + "ab " * 190_000 + "</nobr>"
    yield "nowrap-div-words.html", '<div style="white-space:nowrap">' + words(40_000) + "</div>"
    yield "nowrap-td-words.html", '<table><tr><td nowrap>' + words(40_000) + "</td></tr></table>"
    yield "pre-line-words.html", "<pre>" + words(40_000) + "</pre>"
    yield "pre-tabs-500000.html", "<pre>" + "\t" * 500_000 + "x</pre>"
    yield "pre-wrap-spaces.html", '<div style="white-space:pre">' + " " * 400_000 + "x</div>"
    yield "nobr-ordinary.html", "<p>Call <nobr>+1 555 0100 ext. 42</nobr> or write.</p>" * 200
    # Table cells each holding one long word.
    for cells in (10, 40):
        yield f"cells-word-20000x{cells}.html", "<table><tr>" + "".join(
            f"<td>{chr(97 + i % 26) * 20_000}</td>" for i in range(cells)) + "</tr></table>"
    yield "cells-word-20000x40-rows.html", "<table>" + "".join(
        f"<tr><td>{chr(97 + i % 26) * 20_000}</td><td>x</td></tr>" for i in range(40)) + "</table>"
    # Bidi: controls between words, embeddings nested and repeated, elements of both directions.
    yield "bidi-controls.html", "<p>" + "".join(
        f"\u202b\u05e9\u05dc\u05d5\u05dd{i}\u202c \u202e{i}abc\u202c \u2067x\u2069 " for i in range(20_000)) + "</p>"
    yield "bidi-embeddings-nested.html", "<p>" + "\u202b\u202a" * 60 + words(30_000, "\u05d0b") + "</p>"
    yield "bidi-elements.html", "<p>" + "".join(
        f'<span dir="rtl">\u05e9{i}</span><bdo dir="rtl">ab{i}</bdo> ' for i in range(15_000)) + "</p>"
    # Combining marks: zalgo text, and one grapheme of many marks or joined emoji.
    zalgo = "".join(chr(0x300 + k % 0x70) for k in range(40))
    yield "zalgo-words.html", "<p>" + " ".join(f"z{zalgo}a{zalgo}l" for _ in range(5_000)) + "</p>"
    yield "grapheme-marks-300000.html", "<p>a" + "\u0301" * 300_000 + "</p>"
    yield "grapheme-marks-300000.txt", "a" + "\u0301" * 300_000
    yield "grapheme-zwj-39000.html", "<p>" + "\u200d".join(["\U0001f468"] * 39_000) + "</p>"
    yield "grapheme-zwj-39000.txt", "\u200d".join(["\U0001f468"] * 39_000)
    # Scripts written without spaces.
    yield "cjk-nospace.html", "<p>" + "".join(chr(0x4e00 + i % 20_000) for i in range(200_000)) + "</p>"
    yield "thai-nospace.html", "<p>" + "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a" * 30_000 + "</p>"
    yield "thai-nospace.txt", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a" * 30_000
    # Zero-width spaces: between letters, alone, and joined with the word-joiner.
    yield "zwsp-letters.html", "<p>" + "a\u200b" * 200_000 + "</p>"
    yield "zwsp-only.html", "<p>" + "\u200b" * 300_000 + "</p>"
    yield "word-joiners.html", "<p>" + "a\u2060" * 200_000 + "</p>"
    # Many spans of one coloured letter.
    yield "spans-colour-25000.html", "<p>" + "".join(
        f'<span style="color:#{i * 2654435761 % 0xFFFFFF:06x}">{chr(97 + i % 26)}</span>' for i in range(25_000)) + "</p>"
    yield "spans-colour-words-25000.html", "<p>" + "".join(
        f'<span style="color:#{i * 2654435761 % 0xFFFFFF:06x}">{chr(97 + i % 26)}</span>{" " if i % 7 == 6 else ""}'
        for i in range(25_000)) + "</p>"
    yield "fonts-25000.html", "<p>" + "".join(
        f'<font color="#{i % 0xFFFFFF:06x}" size="{1 + i % 7}">x</font>' for i in range(25_000)) + "</p>"


def cases():
    yield from shaping_cases()
    yield "nested-tables-20.html", nested(20, "<table><tr><td>", "</td></tr></table>")
    yield "nested-tables-width-20.html", nested(
        20, '<table width="600" cellpadding="4"><tr><td width="300">x</td><td width="300">',
        "</td></tr></table>")
    yield "nested-flex-20.html", nested(20, '<div style="display:flex"><div>x</div><div>', "</div></div>")
    yield "nested-floats-20.html", nested(
        20, '<div style="float:left;width:300px">x</div><div style="float:left">', "</div>")
    # Found by lettra_fuzz: floats of fixed widths nested 13 deep (each a row of the emulation,
    # fitted to the width in a round per level), a row of cards of a width holding tables of row
    # spans, floats never closed, and tables of width attributes nested 8 deep beside text.
    yield "nested-floats-widths-13.html", nested(
        13, '<div style="float:left;width:300px">text text</div><div style="float:left;width:500px">', "</div>")
    yield "nested-floats-self-width-13.html", nested(13, '<div style="float:left;width:600px">x ', "</div>")
    card_rows = "".join(
        f"<tr><td rowspan=3>r{i}</td><td>a</td></tr><tr><td>b</td></tr><tr><td>c</td></tr>" for i in range(20))
    yield "cards-rowspans-10.html", ('<div style="display:inline-block;width:200px"><table>' + card_rows
                                     + "</table></div>") * 10
    yield "flex-card-rowspans.html", ('<div style="display:flex"><div style="width:300px"><table>' + card_rows
                                      + "</table></div><div>side</div></div>")
    yield "unclosed-floats-296.html", '<div style="float:left">x' * 296
    yield "unclosed-floats-widths-296.html", "".join(
        '<div style="float:left%s">x y' % (f";width:{50 + i}px" if i % 2 else "") for i in range(296))
    yield "nested-tables-width-text-8.html", nested(
        8, '<table width="100%" cellpadding="4"><tr><td>' + "lorem ipsum dolor sit amet " * 10 + "</td><td>",
        "</td></tr></table>")
    yield "nested-tables-width-600-8.html", nested(
        8, '<table width="600" cellpadding="10" cellspacing="0"><tr><td width="200" nowrap>text text text</td>'
        '<td width="100%">', "</td></tr></table>")
    # Wide spans, as cells of one row and as rows of one cell.
    yield "colspan-100000x20.html", "<table><tr>" + "<td colspan=100000>x</td>" * 20 + "</tr></table>"
    yield "colspan-1000x2000.html", "<table><tr>" + "<td colspan=1000>x</td>" * 2000 + "</tr></table>"
    yield "colspan-100000x20-rows.html", "<table>" + "<tr><td colspan=100000>x</td></tr>" * 20 + "</table>"
    yield "colspan-1000x2000-rows.html", "<table>" + "<tr><td colspan=1000>x</td></tr>" * 2000 + "</table>"
    # A staircase: every row starts a span to the table's end (found by lettra_fuzz).
    yield "rowspan-staircase-200.html", "<table>" + "".join(
        f"<tr><td rowspan={200 - i}>x</td><td>y</td></tr>" for i in range(200)) + "</table>"
    # Empty rows beside one wide cell: little HTML, a wide grid.
    yield "wide-grid-143x1000.html", "<table>" + "<tr><td></td></tr>" * 71 + "<tr><td colspan=1000>wide</td></tr>" + (
        "<tr><td></td></tr>" * 71) + "</table>"
    yield "rowspan-huge.html", "<table>" + '<tr><td rowspan="2000000000">x</td><td>y</td></tr>' * 20 + "</table>"
    # 998 distinct formatting elements left open: the parser rebuilds all of them in every
    # later paragraph (within its budget), so the tree is 998 deep 19 times.
    yield "formatting-998.html", "<p>" + "".join(f"<b id={i}>" for i in range(998)) + "<p>x</p>" * 19
    for name, size in (("100k", 100_000), ("200k", 200_000), ("600k", 600_000), ("1m", 1_000_000)):
        yield f"word-{name}.html", "<p>" + "a" * size + "</p>"
    # The same word written in 10,000 elements: still one word to the line breaker.
    yield "word-1m-spans.html", "<p>" + ("<span>" + "b" * 100 + "</span>") * 10000 + "</p>"
    yield "flex-row-20000.html", '<div style="display:flex">' + "".join(
        f"<div>{i}</div>" for i in range(20000)) + "</div>"
    yield "inline-blocks-20000.html", "".join(
        f'<div style="display:inline-block;width:120px">{i}</div>' for i in range(20000))
    # Blocks and spans nested just under the parser's depth limit.
    yield "nested-divs-998.html", nested(998, "<div>x", "</div>")
    yield "nested-blockquotes-998.html", nested(998, "<blockquote>x", "</blockquote>")
    yield "nested-lists-998.html", nested(499, "<ul><li>x", "</li></ul>")
    yield "nested-spans-998.html", nested(998, "<span>x", "</span>")
    # 2,000 tables: stacks of ten nested ones.
    yield "tables-2000-nested-10.html", nested(10, "<table><tr><td>", "</td></tr></table>", "cell") * 200
    yield "tables-20000-nested-10.html", nested(10, "<table><tr><td>", "</td></tr></table>", "cell") * 2000
    # Bodies shown as plain text under the too-large notice (nested past the depth limit), one
    # of words and one of a single word.
    deep = "<div>" * 1001
    words = " ".join(f"word{i}" for i in range(30000))
    yield "plain-fallback-words.html", deep + words
    yield "plain-fallback-word.html", deep + "w" * 190_000
    # The plain-text fallback of many short lines (it shows the first 200,000 characters).
    yield "plain-fallback-lines.html", deep + "".join(f"line {i}\n" for i in range(100_000))
    # A pre of a million short lines: laid out a bounded number of lines at a time, its first
    # 100,000 shown.
    yield "pre-lines-1m.html", "<pre>" + "x\n" * 1_000_000 + "</pre>"
    # Mails without an HTML part: one line of a word, one line of words, a million short lines
    # (its first 100,000 shown), and a million numbered lines (past the size shown formatted).
    for name, size in (("100k", 100_000), ("1m", 1_000_000), ("4m", 4_000_000)):
        yield f"plain-word-{name}.txt", "w" * size
        yield f"plain-words-{name}.txt", ("word " * (size // 5 + 1))[:size]
    yield "plain-lines-1m.txt", "x\n" * 1_000_000
    yield "plain-lines-1m-numbered.txt", "".join(f"line {i}\n" for i in range(1_000_000))
    # The nested tables inside an attached mail file.
    html = nested(20, "<table><tr><td>", "</td></tr></table>")
    yield "nested-tables-20.eml", (
        "From: a@example.org\r\nTo: b@example.org\r\nSubject: nested\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n")


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, text in cases():
        with open(os.path.join(out, name), "w", encoding="utf-8", newline="") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
