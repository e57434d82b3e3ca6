#!/usr/bin/env python3
"""Writes mail texts that used to hold the mail list's window when they only arrived (the row
shaped the whole text at every paint), one file per case, to feed `bench_mail_list --preview FILE`:

    bench/mail_list/hostile_previews.py OUT_DIR
    for f in OUT_DIR/*; do build/bench/mail_list/bench_mail_list --preview "$f"; done

Keep OUT_DIR out of the repository: the files are up to a megabyte each.
"""
import os
import sys


def cases():
    # One grapheme: a letter under 300,000 combining acute accents.
    yield "one-grapheme-marks.txt", "a" + "\u0301" * 300000
    # One grapheme: 39,000 emoji joined by zero-width joiners.
    yield "zwj-chain.txt", "\u200d".join(["\U0001F468"] * 39000)
    # A megabyte of plain words on long lines.
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit "
    yield "plain-words-1mb.txt", (words * 200 + "\n") * (1_000_000 // (len(words) * 200 + 1))
    # Bidi controls and embeddings, nested and never closed, over Arabic and Latin words.
    yield "bidi-controls.txt", "".join(
        "\u202b\u0645\u0631\u062d\u0628\u0627 \u202a hello \u2067x\u2066y\u2069 \u202e world " for _ in range(20000))
    # Zalgo: every letter under a dozen combining marks above and below.
    marks = "".join(chr(c) for c in range(0x0300, 0x0370) if c not in (0x034F,))
    yield "zalgo.txt", "".join(
        "zalgo"[i % 5] + "".join(marks[(i * 7 + k * 13) % len(marks)] for k in range(12)) for i in range(40000))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, text in cases():
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
