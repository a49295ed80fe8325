#!/usr/bin/python3
"""The service's page in Debian's headless Chromium, against velmarin-decoder on loopback.

Usage: page_test.py DECODER_PROGRAM ARTEFACT_DIR
Exits 77 (skipped) when Chromium, its driver or Selenium is missing.
"""

import base64
import contextlib
import json
import os
import shutil
import select
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
from pathlib import Path

SKIP = 77

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("page_test: python3-selenium is missing: run scripts/setup; skipped")
    sys.exit(SKIP)

CHROMIUM = shutil.which("chromium")
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
if not CHROMIUM or not os.path.exists(CHROMEDRIVER):
    print("page_test: chromium or chromium-driver is missing: run scripts/setup; skipped")
    sys.exit(SKIP)

DECODER = sys.argv[1] if len(sys.argv) > 1 else ""
ARTEFACTS = Path(sys.argv[2] if len(sys.argv) > 2 else "page-artefacts")
WAIT = 120  # seconds a step may take before the test gives up on it, not a measure of speed

UNFINISHED = ("waiting", "uploading", "retrying")


class Decoder:
    """velmarin-decoder on a free loopback port; its log goes to a file."""

    def __init__(self, work, name, *arguments):
        self.log_path = Path(work) / f"{name}.log"
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [DECODER, "--listen", "127.0.0.1:0", *arguments],
            stdout=subprocess.PIPE, stderr=self.log)
        first = self.process.stdout.readline().decode().strip()
        if not first.startswith("listening on "):
            self.stop()
            raise RuntimeError(f"velmarin-decoder did not start: {first!r}\n{self.log_text()}")
        self.address = first.removeprefix("listening on ")
        self.port = int(self.address.rsplit(":", 1)[1])
        self.origin = f"http://{self.address}"

    def log_text(self):
        return self.log_path.read_text(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.log.close()

    def upload(self, path):
        """The reply to the same upload the page makes, as JSON."""
        boundary = "velmarinpagetest"
        data = Path(path).read_bytes()
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"upload\"; "
                f"filename=\"{Path(path).name}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                ).encode() + data + f"\r\n--{boundary}--\r\n".encode()
        request = urllib.request.Request(
            self.origin + "/qrcode/deqrByImages.shtml", data=body, method="POST",
            headers={"Content-Type": f"multipart/form-data; boundary={boundary}"})
        with urllib.request.urlopen(request, timeout=WAIT) as reply:
            return json.load(reply)


class HeldBody:
    """A request whose body, all but its last byte sent, takes the whole body memory budget
    until closed: the budget is leased as bytes arrive, so they are sent, and the service is
    asked until it answers another upload with 503."""

    def __init__(self, port, length):
        self.port, self.length = port, length
        self.send()
        deadline = time.monotonic() + WAIT
        while not self.refuses_others(port):
            if time.monotonic() > deadline:
                raise AssertionError("the held body did not fill the budget")
            # A probe that took its few bytes of the budget before the service had read the
            # held body's last ones leaves no room for them: that body is refused at once
            # and answered, and is sent again.
            if select.select([self.socket], [], [], 0)[0]:
                self.socket.close()
                self.send()
            time.sleep(0.05)

    def send(self):
        self.socket = socket.create_connection(("127.0.0.1", self.port), timeout=WAIT)
        self.socket.sendall(
            (f"POST /qrcode/deqrByImages.shtml HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             f"Content-Type: multipart/form-data; boundary=b\r\n"
             f"Content-Length: {self.length}\r\n\r\n").encode() + b"--b" + b"x" * (self.length - 4))

    @staticmethod
    def refuses_others(port):
        probe = b"--b\r\n\r\nx\r\n--b--"
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
            s.sendall(
                (f"POST /qrcode/deqrByImages.shtml HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 f"Content-Type: multipart/form-data; boundary=b\r\n"
                 f"Content-Length: {len(probe)}\r\nConnection: close\r\n\r\n").encode() + probe)
            return s.recv(64).startswith(b"HTTP/1.1 503")

    def close(self):
        self.socket.close()


def run(*command, **kwargs):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)


def make_pictures(folder, url):
    d = Path(folder)
    run("qrencode", "-s", "8", "-m", "4", "-o", d / "qr.png", "Velmarin 网页测试 一")
    # Two codes of different formats side by side.
    run("qrencode", "-s", "6", "-m", "4", "-o", d / "qr-part.png", "第二张图的二维码")
    run("zint", "-b", "20", "--scale", "3", "--height", "40", "-o", d / "code128.png", "-d",
        "VELMARIN-128")
    run("convert", d / "qr-part.png", "(", d / "code128.png", "-bordercolor", "white", "-border",
        "30", ")", "-background", "white", "-gravity", "center", "+append", "+repage",
        "-bordercolor", "white", "-border", "40", d / "two.png")
    run("qrencode", "-s", "8", "-o", d / "url.png", url)
    run("qrencode", "-s", "8", "-o", d / "markup.png", "<img src=x onerror=alert(1)>")
    # A right-to-left override that would show "txt.exe" after it as "exe.txt".
    run("qrencode", "-s", "8", "-o", d / "turned.png", "abc\u202etxt.exe")
    run("qrencode", "-s", "8", "-o", d / "wifi.png", r"WIFI:T:WPA;S:Velmarin 办公室;P:p@ss\;word;;")
    (d / "bytes.bin").write_bytes(bytes([0x00, 0x01, 0x9c, 0xff, 0x80, 0x10, 0x7f, 0xfe]))
    run("qrencode", "-8", "-s", "8", "-o", d / "binary.png", "-r", d / "bytes.bin")
    # Text with a byte sequence no character set reads: shown with U+FFFD, its bytes in hex.
    (d / "cut.bin").write_bytes(b"pass\xf4\x90\x80\x80word")
    run("qrencode", "-8", "-s", "8", "-o", d / "cut.png", "-r", d / "cut.bin")
    run("convert", "-size", "480x320", "xc:white", "-fill", "#dddddd", "-draw",
        "rectangle 40,40 440,280", d / "blank.png")
    (d / "notes.txt").write_text("这不是图片，只是一段文字。\n", encoding="utf-8")
    # Over a 1 MiB upload limit, whatever it shows.
    run("convert", "-size", "900x900", "xc:", "+noise", "Random", d / "noise.png")
    return d


# Everything the test reads off a block, read in one go.
READ_BLOCKS = """
return Array.from(document.querySelectorAll('#results > li.block')).map(b => ({
  state: b.dataset.state,
  via: b.dataset.via,
  title: b.querySelector('h2').textContent,
  failure: b.querySelector('.failure')?.textContent ?? null,
  helpLines: b.querySelectorAll('.failure li').length,
  message: b.querySelector('.message')?.textContent ?? null,
  time: b.querySelector('.time')?.textContent ?? null,
  noPreview: b.querySelector('.no-preview')?.textContent ?? null,
  codes: Array.from(b.querySelectorAll('li.code')).map(c => ({
    format: c.querySelector('.format').textContent,
    text: c.querySelector('.text').textContent,
    link: c.querySelector('a.text') ? {href: c.querySelector('a.text').href,
      target: c.querySelector('a.text').target, rel: c.querySelector('a.text').rel} : null,
    host: c.querySelector('.host')?.textContent ?? null,
    hex: c.querySelector('.hex')?.textContent ?? null,
    fields: Array.from(c.querySelectorAll('.fields dt')).map(dt =>
      [dt.textContent, dt.nextElementSibling.textContent]),
  })),
}));
"""

# Each outline's corners where they show, beside the picture's box on the screen.
READ_OUTLINES = """
const b = document.querySelectorAll('#results > li.block')[arguments[0]];
const img = b.querySelector('img');
const r = img.getBoundingClientRect();
return {
  picture: {left: r.left, top: r.top, width: r.width, height: r.height,
            naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight},
  outlines: Array.from(b.querySelectorAll('polygon')).map(p => {
    const m = p.getScreenCTM();
    return Array.from(p.points).map(q => {
      const s = new DOMPoint(q.x, q.y).matrixTransform(m);
      return [s.x, s.y];
    });
  }),
  labels: Array.from(b.querySelectorAll('svg text')).map(t => t.textContent),
};
"""

# The characters of a block's code text in the order they show from left to right, the
# direction controls and their marks left out.
SHOWN_ORDER = """
const text = document.querySelectorAll('#results > li.block')[arguments[0]].querySelector('.text');
const walker = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);
const shown = [];
for (let node; (node = walker.nextNode());) {
  for (let i = 0; i < node.data.length; ++i) {
    if (/[\\u202A-\\u202E\\u2066-\\u2069\\u200E\\u200F\\u061C]/.test(node.data[i])) continue;
    const range = document.createRange();
    range.setStart(node, i);
    range.setEnd(node, i + 1);
    shown.push([range.getBoundingClientRect().left, node.data[i]]);
  }
}
return shown.sort((a, b) => a[0] - b[0]).map((s) => s[1]).join('');
"""

# A file made in the page from bytes, handed over as a drop or a paste.
SYNTHETIC = """
const [how, name, type, b64] = arguments;
const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
const data = new DataTransfer();
data.items.add(new File([bytes], name, {type}));
if (how === 'drop') {
  for (const kind of ['dragenter', 'dragover', 'drop'])
    document.body.dispatchEvent(new DragEvent(kind, {dataTransfer: data, bubbles: true, cancelable: true}));
} else {
  document.body.dispatchEvent(new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
}
"""


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Everything started is stopped in reverse, each even when another fails to stop.
        cls.started = contextlib.ExitStack()
        cls.work = cls.started.enter_context(tempfile.TemporaryDirectory(prefix="velmarin-page-"))
        try:
            cls.start()
        except BaseException:
            cls.started.close()
            raise

    @classmethod
    def start(cls):
        work = cls.work
        cls.service = Decoder(work, "decoder", "--threads", "2")
        cls.started.callback(cls.service.stop)
        # Room for one upload of 1 MiB and no more, so a held body makes everything else wait.
        cls.tight = Decoder(work, "tight", "--threads", "1", "--max-upload-mib", "1",
                            "--max-body-memory-mib", "1")
        cls.started.callback(cls.tight.stop)
        cls.link = cls.service.origin + "/healthz?from=code"
        cls.pictures = make_pictures(work, cls.link)

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-dev-shm-usage",
                     f"--user-data-dir={Path(work) / 'profile'}", "--window-size=1280,900"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        cls.driver = webdriver.Chrome(
            service=Service(CHROMEDRIVER, log_path=str(Path(work) / "driver.log")),
            options=options)
        cls.started.callback(cls.driver.quit)
        cls.driver.set_page_load_timeout(WAIT)
        cls.requested = []
        cls.vanished = None

    @classmethod
    def tearDownClass(cls):
        cls.started.close()

    # ---- helpers

    def open(self, service=None):
        self.collect_requests()
        self.driver.get((service or self.service).origin + "/")
        WebDriverWait(self.driver, WAIT).until(
            lambda d: d.execute_script("return document.readyState") == "complete")

    def collect_requests(self):
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                # What the pages asked for, not the browser's own start page.
                params = message["params"]
                if params.get("documentURL", "").startswith("http"):
                    self.requested.append((params["documentURL"], params["request"]["url"]))

    def choose(self, *names):
        self.driver.find_element(By.ID, "files").send_keys(
            "\n".join(str(self.pictures / n) for n in names))

    def blocks(self):
        return self.driver.execute_script(READ_BLOCKS)

    def settled(self, count):
        """The blocks once `count` of them are there and none is still on its way."""
        def ready(driver):
            blocks = driver.execute_script(READ_BLOCKS)
            return (len(blocks) >= count and all(b["state"] not in UNFINISHED for b in blocks)
                    and blocks)
        return WebDriverWait(self.driver, WAIT, poll_frequency=0.05).until(ready)

    def hand_over(self, how, name, type_):
        data = base64.b64encode((self.pictures / name).read_bytes()).decode()
        self.driver.execute_script(SYNTHETIC, how, name if how == "drop" else "image.png",
                                   type_, data)

    # ---- cases

    def test_headers_and_revalidation(self):
        for path in ("/", "/page.css", "/page.js"):
            with urllib.request.urlopen(self.service.origin + path, timeout=WAIT) as reply:
                policy = reply.headers["Content-Security-Policy"]
                etag = reply.headers["ETag"]
                self.assertEqual(reply.headers["X-Content-Type-Options"], "nosniff")
                self.assertEqual(reply.headers["Referrer-Policy"], "no-referrer")
            for part in ("script-src 'self'", "style-src 'self'", "img-src blob: data:",
                         "frame-ancestors 'none'", "default-src 'none'"):
                self.assertIn(part, policy, path)
            self.assertNotIn("unsafe", policy)
            request = urllib.request.Request(self.service.origin + path,
                                             headers={"If-None-Match": etag})
            with self.assertRaises(urllib.error.HTTPError) as raised:
                urllib.request.urlopen(request, timeout=WAIT)
            self.assertEqual(raised.exception.code, 304, path)
            self.assertEqual(raised.exception.read(), b"")

    def test_two_files_chosen(self):
        self.open()
        self.choose("qr.png", "two.png")
        first, second = self.settled(2)
        self.assertEqual((first["state"], second["state"]), ("done", "done"))
        self.assertIn("qr.png", first["title"])
        self.assertIn("two.png", second["title"])
        self.assertEqual([(c["format"], c["text"]) for c in first["codes"]],
                         [("QR Code", "Velmarin 网页测试 一")])
        self.assertEqual(sorted((c["format"], c["text"]) for c in second["codes"]),
                         [("Code 128", "VELMARIN-128"), ("QR Code", "第二张图的二维码")])
        for block in (first, second):
            self.assertTrue(block["message"].startswith("识别成功"), block["message"])
            self.assertRegex(block["time"], r"用时 \d+\.\d\d 秒")
        # The results are announced to screen readers.
        self.assertIn("识别出", self.driver.find_element(By.ID, "announce").text
                      or self.driver.execute_script("return announce.textContent"))

        for index, name in ((0, "qr.png"), (1, "two.png")):
            reply = self.service.upload(self.pictures / name)
            shown = self.driver.execute_script(READ_OUTLINES, index)
            picture = shown["picture"]
            sx = picture["width"] / picture["naturalWidth"]
            sy = picture["height"] / picture["naturalHeight"]
            self.assertEqual(len(shown["outlines"]), len(reply["results"]))
            self.assertEqual(shown["labels"], [str(i + 1) for i in range(len(reply["results"]))])
            for code, corners in zip(reply["results"], shown["outlines"]):
                self.assertEqual(len(corners), 4)
                for p, (x, y) in zip(code["position"], corners):
                    self.assertAlmostEqual(x, picture["left"] + p["x"] * sx, delta=3)
                    self.assertAlmostEqual(y, picture["top"] + p["y"] * sy, delta=3)

    def test_drop_and_paste(self):
        self.open()
        self.hand_over("drop", "qr.png", "image/png")
        self.hand_over("paste", "two.png", "image/png")
        dropped, pasted = self.settled(2)
        self.assertEqual((dropped["via"], pasted["via"]), ("drop", "paste"))
        self.assertEqual([c["text"] for c in dropped["codes"]], ["Velmarin 网页测试 一"])
        self.assertEqual(len(pasted["codes"]), 2)
        self.assertIn("image.png", pasted["title"])

    def test_contents(self):
        self.open()
        self.choose("url.png", "markup.png", "wifi.png", "binary.png", "cut.png", "turned.png")
        url, markup, wifi, binary, cut, turned = self.settled(6)

        code = url["codes"][0]
        self.assertEqual(code["text"], self.link)
        self.assertEqual(code["link"], {"href": self.link, "target": "_blank",
                                        "rel": "noopener noreferrer"})
        self.assertEqual(code["host"], self.service.address)
        self.assertEqual(len(self.driver.window_handles), 1, "the link opened by itself")
        # Clicked, it opens in a tab that knows neither this page nor where it came from.
        home = self.driver.current_window_handle
        self.driver.find_element(By.CSS_SELECTOR, "li.code a.text").click()
        WebDriverWait(self.driver, WAIT).until(lambda d: len(d.window_handles) == 2)
        self.driver.switch_to.window([h for h in self.driver.window_handles if h != home][0])
        WebDriverWait(self.driver, WAIT).until(
            lambda d: d.execute_script("return document.readyState") == "complete")
        self.assertEqual(self.driver.execute_script(
            "return [window.opener === null, document.referrer, document.body.textContent]"),
            [True, "", "ok"])
        self.driver.close()
        self.driver.switch_to.window(home)

        self.assertEqual(markup["codes"][0]["text"], "<img src=x onerror=alert(1)>")
        made = self.driver.execute_script(
            "return [document.querySelectorAll('img').length,"
            " document.querySelectorAll('#results > li.block').length,"
            " document.querySelectorAll('img[src=x], [onerror]').length]")
        self.assertEqual(made[0], made[1], "an element was made of decoded text")
        self.assertEqual(made[2], 0)
        with self.assertRaises(NoAlertPresentException):
            self.driver.switch_to.alert.text

        self.assertEqual(wifi["codes"][0]["fields"],
                         [["网络名称", "Velmarin 办公室"], ["加密方式", "WPA/WPA2"],
                          ["密码", "p@ss;word"]])
        self.assertEqual(binary["codes"][0]["hex"], "00 01 9c ff 80 10 7f fe")
        self.assertEqual(cut["codes"][0]["text"], "pass\ufffd\ufffd\ufffd\ufffdword")
        self.assertEqual(cut["codes"][0]["hex"], "70 61 73 73 f4 90 80 80 77 6f 72 64")

        # Shown in the order written, with the control marked; copied as it came.
        self.assertEqual(turned["codes"][0]["text"], "abc\u202etxt.exe")
        self.assertEqual(self.driver.execute_script(SHOWN_ORDER, 5), "abctxt.exe")
        self.assertEqual(self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#results > li.block')[5]"
            ".querySelectorAll('.turn'), (t) => t.dataset.code)"), ["U+202E"])

    def test_picker_names_what_the_service_reads(self):
        self.open()
        accept = self.driver.find_element(By.ID, "files").get_attribute("accept").split(",")
        hint = self.driver.find_element(By.ID, "intake-hint").text
        for kind, types, name in (
                ("PNG", ("image/png", ".png"), "PNG"),
                ("JPEG", ("image/jpeg", ".jpg", ".jpeg"), "JPEG"),
                ("GIF", ("image/gif", ".gif"), "GIF"),
                ("BMP", ("image/bmp", ".bmp"), "BMP"),
                ("WebP", ("image/webp", ".webp"), "WebP"),
                ("TIFF", ("image/tiff", ".tif", ".tiff"), "TIFF"),
                ("HEIC", ("image/heic", "image/heif", ".heic", ".heif"), "HEIC"),
                ("AVIF", ("image/avif", ".avif"), "AVIF"),
                ("PDF", ("application/pdf", ".pdf"), "PDF"),
                ("OFD", ("application/ofd", ".ofd"), "OFD")):
            with self.subTest(kind):
                for t in types:
                    self.assertIn(t, accept)
                self.assertIn(name, hint)

    def test_failures(self):
        self.open()
        self.choose("blank.png", "notes.txt")
        nothing, text = self.settled(2)
        self.assertEqual(nothing["state"], "nothing")
        self.assertIn("没有找到二维码或条形码", nothing["failure"])
        self.assertEqual(nothing["helpLines"], 2)
        self.assertNotIn("拆分", nothing["failure"])
        self.assertEqual(text["state"], "unreadable")
        self.assertIn("无法读取图片", text["failure"])
        self.assertIsNotNone(text["noPreview"])  # a note in place of a broken picture
        self.assertIsNone(nothing["noPreview"])

        self.open(self.tight)
        self.choose("noise.png")
        (large,) = self.settled(1)
        self.assertEqual(large["state"], "too-large")
        self.assertIn("1 MiB", large["failure"])

    def test_busy_service(self):
        # Answered by a retry once the service has room again.
        self.open(self.tight)
        held = HeldBody(self.tight.port, 1 << 20)
        try:
            self.choose("qr.png")
            WebDriverWait(self.driver, WAIT, poll_frequency=0.05).until(
                lambda d: d.execute_script(READ_BLOCKS)[0]["state"] == "retrying")
        finally:
            held.close()
        (block,) = self.settled(1)
        self.assertEqual(block["state"], "done")
        self.assertEqual([c["text"] for c in block["codes"]], ["Velmarin 网页测试 一"])

        # Busy throughout: the block says so, and its button tries again.
        self.open(self.tight)
        held = HeldBody(self.tight.port, 1 << 20)
        try:
            self.choose("qr.png")
            (block,) = self.settled(1)
        finally:
            held.close()
        self.assertEqual(block["state"], "busy")
        self.assertIn("服务繁忙", block["failure"])
        self.driver.find_element(By.CSS_SELECTOR, ".failure button").click()
        (block,) = self.settled(1)
        self.assertEqual(block["state"], "done")

    def test_service_gone(self):
        gone = Decoder(self.work, "gone", "--threads", "1")
        PageTest.vanished = gone.origin
        try:
            self.open(gone)
        finally:
            gone.stop()
        self.choose("qr.png")
        (block,) = self.settled(1)
        self.assertEqual(block["state"], "gone")
        self.assertIn("无法连接识别服务", block["failure"])

    def test_keyboard(self):
        self.open()
        self.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.TAB)
        focused = self.driver.switch_to.active_element
        self.assertEqual(focused.get_attribute("id"), "choose")
        self.assertEqual(focused.get_attribute("aria-describedby"), "intake-hint")

    def test_widths(self):
        self.open()
        self.choose("two.png", "url.png", "wifi.png", "blank.png")
        self.settled(4)
        ARTEFACTS.mkdir(parents=True, exist_ok=True)
        for width in (360, 1280):
            # At phone width a touch screen, which offers the camera.
            self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled",
                                        {"enabled": width < 600, "maxTouchPoints": 5})
            camera = self.driver.find_element(By.ID, "camera").is_displayed()
            self.assertEqual(camera, width < 600)
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": 800, "deviceScaleFactor": 1, "mobile": width < 600})
            overflow = self.driver.execute_script(
                "return [document.documentElement.scrollWidth, window.innerWidth]")
            self.assertLessEqual(overflow[0], overflow[1], f"horizontal overflow at {width} px")
            height = self.driver.execute_script("return document.documentElement.scrollHeight")
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": min(height, 8000), "deviceScaleFactor": 1,
                "mobile": width < 600})
            self.driver.save_screenshot(str(ARTEFACTS / f"page-{width}.png"))
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})

    def test_zz_only_own_addresses(self):
        # Last: the network log of every case before it.
        self.collect_requests()
        self.assertTrue(self.requested)
        own = {self.service.origin, self.tight.origin, self.vanished}
        outside = [(page, u) for page, u in self.requested
                   if not u.startswith(("blob:", "data:"))
                   and not any(u == o or u.startswith(o + "/") for o in own)]
        self.assertTrue(any(u.endswith("/page.js") for _, u in self.requested))
        self.assertEqual(outside, [])
        errors = [e for e in self.driver.get_log("browser")
                  if e["level"] == "SEVERE" and "Content Security Policy" in e["message"]]
        self.assertEqual(errors, [])


if __name__ == "__main__":
    if not DECODER or not os.access(DECODER, os.X_OK):
        print(f"usage: {sys.argv[0]} DECODER_PROGRAM ARTEFACT_DIR", file=sys.stderr)
        sys.exit(2)
    unittest.main(argv=[sys.argv[0], "-v"])
