#!/usr/bin/python3
"""The page's cost: its transfer size, and a 12-megapixel photo from its choice in the page to
its result shown, beside the same upload by curl.

Usage: bench/page/page_bench.py [DECODER_PROGRAM] [RUNS]   (default build/bin/velmarin-decoder, 5)
Run by hand on the plain build; needs chromium, chromium-driver, python3-selenium, curl,
qrencode and ImageMagick (scripts/setup installs them).
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import urllib.request
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ROOT = Path(__file__).resolve().parents[2]
DECODER = sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "build/bin/velmarin-decoder")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5

# Marks, from outside the page, the moment a file is chosen and the moment its block shows
# its result (the frame after the block says it is done).
PROBE = """
window.__chosen = [];
window.__shown = [];
document.addEventListener('change', () => window.__chosen.push(performance.now()), true);
new MutationObserver((changes) => {
  for (const c of changes)
    if (c.attributeName === 'data-state' && c.target.dataset.state === 'done' && !c.target.__seen) {
      c.target.__seen = true;
      requestAnimationFrame(() => setTimeout(() => window.__shown.push(performance.now()), 0));
    }
}).observe(document, {subtree: true, attributes: true, attributeFilter: ['data-state']});
"""


def make_photo(folder):
    code = Path(folder) / "code.png"
    photo = Path(folder) / "photo.jpg"
    subprocess.run(["qrencode", "-s", "12", "-o", code, "large photo of a code"], check=True)
    subprocess.run(["convert", "-size", "4000x3000", "xc:#cfcabd", "(", code, "-rotate", "5", ")",
                    "-geometry", "+1500+1000", "-composite", "-blur", "0x1.5", "-seed", "5",
                    "-attenuate", "1.2", "+noise", "Gaussian", "-quality", "90", photo],
                   check=True)
    return photo


def start_service():
    process = subprocess.Popen([DECODER, "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
    line = process.stdout.readline().decode().strip()
    if not line.startswith("listening on "):
        process.kill()
        sys.exit(f"page_bench: velmarin-decoder did not start: {line!r}")
    return process, "http://" + line.removeprefix("listening on ")


def page_size(origin):
    sizes = {}
    for path in ("/", "/page.css", "/page.js"):
        with urllib.request.urlopen(origin + path) as reply:
            sizes[path] = len(reply.read())
    return sizes


def curl_time(origin, photo):
    out = subprocess.run(
        ["curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", "-F", f"upload=@{photo}",
         origin + "/qrcode/deqrByImages.shtml"], check=True, capture_output=True, text=True)
    return float(out.stdout)


class Page:
    """The page in headless Chromium; run() chooses the photo once more."""

    def __init__(self, origin, photo, work):
        self.photo = photo
        self.done = 0
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-dev-shm-usage", "--window-size=1280,900",
                     f"--user-data-dir={Path(work) / 'profile'}"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")),
                                       options=options)
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": PROBE})
        self.driver.get(origin + "/")

    def close(self):
        self.driver.quit()

    def run(self):
        """Seconds from chosen to shown, and its parts before, during and after the request."""
        n = self.done
        self.driver.find_element(By.ID, "files").send_keys(str(self.photo))
        WebDriverWait(self.driver, 120, poll_frequency=0.05).until(
            lambda d: d.execute_script("return window.__shown.length") > n)
        self.done += 1
        chosen, sent, answered, shown, text = self.driver.execute_script(f"""
            const upload = performance.getEntriesByType('resource')
                .filter(e => e.name.endsWith('/qrcode/deqrByImages.shtml'))[{n}];
            return [window.__chosen[{n}], upload.requestStart, upload.responseEnd,
                    window.__shown[{n}],
                    document.querySelectorAll('#results > li')[{n}].querySelector('.code .text')
                        ?.textContent];""")
        if text != "large photo of a code":
            sys.exit(f"page_bench: the page did not read the photo: {text!r}")
        return ((shown - chosen) / 1000, (sent - chosen) / 1000, (answered - sent) / 1000,
                (shown - answered) / 1000)


def main():
    with tempfile.TemporaryDirectory(prefix="velmarin-page-bench-") as work:
        photo = make_photo(work)
        process, origin = start_service()
        page = None
        try:
            sizes = page_size(origin)
            total = sum(sizes.values())
            print("== the page's transfer size (uncompressed)")
            for path, size in sizes.items():
                print(f"{path:12} {size:8d} bytes")
            print(f"{'total':12} {total:8d} bytes = {total / 1024:.1f} KiB (goal <= 100 KiB)")

            print(f"\n== 12-megapixel photo ({photo.stat().st_size / 2**20:.1f} MiB JPEG), "
                  f"median of {RUNS}")
            page = Page(origin, photo, work)
            page.run()  # warms the browser up, as curl needs no warming
            curl_time(origin, photo)
            # In turns, so that a busy moment of the machine falls on both alike.
            curl, shown = [], []
            for _ in range(RUNS):
                curl.append(curl_time(origin, photo))
                shown.append(page.run())
            c = statistics.median(curl)
            p = statistics.median(r[0] for r in shown)

            def line(name, runs):
                print(f"{name:34} {statistics.median(runs):7.3f} s   "
                      f"(runs: {', '.join(f'{t:.3f}' for t in runs)})")
            line("curl upload", curl)
            line("page, chosen to shown", [r[0] for r in shown])
            line("  chosen to request sent", [r[1] for r in shown])
            line("  request sent to reply read", [r[2] for r in shown])
            line("  reply read to shown", [r[3] for r in shown])
            print(f"{'ratio page / curl':34} {p / c:7.2f}     (goal <= 1.20)")
        finally:
            if page:
                page.close()
            process.terminate()
            process.wait()


if __name__ == "__main__":
    main()
