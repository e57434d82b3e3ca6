#!/usr/bin/env python3
"""Reads how headless Chromium lays out the newsletter fixtures and writes, next to each
FIXTURE.html, FIXTURE.relations: for neighbouring block-level starts of text (each start and
the three after it in document order), whether they sit in the same row or stack. The layout
test (tst_mail_layout) compares the mail view's layout against these files, so CI needs no
browser. Run by hand after changing a fixture:

    apt-get install chromium          # or: LETTRA_WITH_CHROMIUM=1 scripts/install-deps.sh
    bench/layout_fidelity/chromium_relations.py tests/mail_html/fixtures/layout [WIDTH]

Only file:// pages are opened; the browser runs with a fresh profile and no network services.
"""
import html
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

# Runs in the page once it has loaded: the first text of every block container (the nearest
# ancestor that is not laid out inline), its first line's box, and its text; the result goes
# into a <pre> that --dump-dom prints.
READER = r"""
<script>
window.addEventListener('load', () => {
  const starts = [];
  const seen = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.data.replace(/\s+/g, ' ').trim();
    if (!text) continue;
    let box = node.parentElement;
    while (box && getComputedStyle(box).display.startsWith('inline') &&
           getComputedStyle(box).display !== 'inline-block' && getComputedStyle(box).display !== 'inline-flex')
      box = box.parentElement;
    if (!box || seen.has(box)) continue;
    seen.add(box);
    const first = node.data.search(/\S/);
    const range = document.createRange();
    range.setStart(node, first);
    range.setEnd(node, node.data.length);
    const rects = range.getClientRects();
    if (!rects.length) continue;
    const r = rects[0];
    starts.push({x: r.left, y: r.top, w: r.width, h: r.height, text: text});
  }
  const out = document.createElement('pre');
  out.id = 'lettra-layout';
  out.textContent = JSON.stringify(starts);
  document.body.appendChild(out);
});
</script>
"""

WINDOW = 3  # each start is paired with this many following ones
KEY_CHARS = 24


def key_of(text):
    return re.sub(r"\s+", " ", text).strip()[:KEY_CHARS]


def same_row(a, b):
    overlap = min(a["y"] + a["h"], b["y"] + b["h"]) - max(a["y"], b["y"])
    return overlap > 0.3 * min(a["h"], b["h"])


def read_layout(chromium, fixture, width, work):
    page = work / fixture.name
    source = fixture.read_text(encoding="utf-8")
    page.write_text(source.replace("</body>", READER + "</body>"), encoding="utf-8")
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    result = subprocess.run(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--no-first-run", "--hide-scrollbars", f"--user-data-dir={profile}",
         f"--window-size={width},2000", "--virtual-time-budget=2000", "--dump-dom", page.as_uri()],
        capture_output=True, text=True, timeout=120)
    found = re.search(r'<pre id="lettra-layout">(.*?)</pre>', result.stdout, re.S)
    if not found:
        raise SystemExit(f"{fixture.name}: no layout read\n{result.stderr[-2000:]}")
    return json.loads(html.unescape(found.group(1)))


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    folder = pathlib.Path(sys.argv[1])
    width = int(sys.argv[2]) if len(sys.argv) == 3 else 600
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        raise SystemExit("chromium is not installed (apt-get install chromium)")
    with tempfile.TemporaryDirectory(prefix="lettra-layout-") as temp:
        work = pathlib.Path(temp)
        for fixture in sorted(folder.glob("*.html")):
            starts = read_layout(chromium, fixture, width, work)
            # Keys must name one start each: later starts with a key already used are left out.
            unique, keys = [], set()
            for start in starts:
                key = key_of(start["text"])
                if key and key not in keys:
                    keys.add(key)
                    unique.append(start)
            lines = [f"# {fixture.name} in headless Chromium at {width} px: relation, key, key"]
            for i, a in enumerate(unique):
                for b in unique[i + 1:i + 1 + WINDOW]:
                    relation = "same-row" if same_row(a, b) else "stacked"
                    lines.append(f"{relation}\t{key_of(a['text'])}\t{key_of(b['text'])}")
            fixture.with_suffix(".relations").write_text("\n".join(lines) + "\n", encoding="utf-8")
            print(f"{fixture.name}: {len(unique)} text starts, {len(lines) - 1} pairs")


if __name__ == "__main__":
    main()
