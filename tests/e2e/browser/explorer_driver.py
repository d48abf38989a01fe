#!/usr/bin/env python3
"""Drives a headless Chromium over the DevTools protocol and reports what it saw.

Reads a job (JSON) from the file named by the first argument:
  {"chromium": "/usr/bin/chromium", "base": "http://127.0.0.1:1234",
   "visits": [{"path": "/", "width": 1280, "height": 800, "shot": "/tmp/x.png" (optional)}]}
and prints one JSON report: per visit the document's HTTP status and type, failed requests
(HTTP 400 and above, or not loaded), script exceptions, console and log errors, dialogs, the
page facts of FACTS below, and the number of distinct colours of a screenshot (0 when not taken).
Only the standard library is used; the WebSocket client below speaks just what DevTools needs.
"""
import base64
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

FACTS = r"""
(async () => {
  await Promise.all([...document.images].map(i => i.decode().catch(() => null)));
  const attrs = [];
  for (const el of document.querySelectorAll('*'))
    for (const a of el.attributes)
      if (a.name.toLowerCase().startsWith('on')) attrs.push(el.tagName + ' ' + a.name);
  const fields = {};
  for (const el of document.querySelectorAll('[data-field]'))
    fields[el.getAttribute('data-field')] = el.textContent.trim();
  const counts = {};
  for (const el of document.querySelectorAll('[data-count]'))
    counts[el.getAttribute('data-count')] = el.textContent.trim();
  return {
    title: document.title,
    xss: typeof window.__xss,
    scripts: [...document.scripts].map(s => s.getAttribute('src')),
    onAttributes: attrs,
    images: [...document.images].map(i => ({src: i.getAttribute('src'), naturalWidth: i.naturalWidth})),
    links: [...document.querySelectorAll('a')].map(a => a.getAttribute('href')),
    sidebar: [...document.querySelectorAll('.sidebar a')].map(a => [a.textContent.trim(), a.getAttribute('href')]),
    pager: [...document.querySelectorAll('.pager .pager-link')].map(e => [e.textContent.trim(), e.getAttribute('href')]),
    cards: [...document.querySelectorAll('.pin-card')].map(a => a.getAttribute('href')),
    fields: fields,
    counts: counts,
    text: document.body ? document.body.innerText : '',
    scrollWidth: document.documentElement.scrollWidth,
  };
})()
"""

# Counts the distinct colours of a PNG given as base64, in a blank page's canvas.
COLOURS = r"""
(async (b64) => {
  const img = new Image();
  img.src = 'data:image/png;base64,' + b64;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = img.naturalWidth; c.height = img.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  const seen = new Set();
  for (let i = 0; i < d.length && seen.size < 1000; i += 4) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
  return seen.size;
})
"""


class WebSocket:
    def __init__(self, url):
        u = urllib.parse.urlparse(url)
        self.sock = socket.create_connection((u.hostname, u.port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        req = (f"GET {u.path} HTTP/1.1\r\nHost: {u.hostname}:{u.port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(req.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("DevTools closed the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RuntimeError("DevTools refused the WebSocket: " + head.decode(errors="replace"))
        self.buf = head.split(b"\r\n\r\n", 1)[1]

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise RuntimeError("DevTools connection closed")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _send_frame(self, opcode, payload):
        head = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        full = (mask * (n // 4 + 1))[:n]
        masked = (int.from_bytes(payload, "big") ^ int.from_bytes(full, "big")).to_bytes(n, "big") if n else b""
        self.sock.sendall(head + mask + masked)

    def send(self, text):
        self._send_frame(1, text.encode())

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4) if b1 & 0x80 else None
            payload = self._read(n)
            if mask:
                payload = bytes(c ^ mask[i % 4] for i, c in enumerate(payload))
            opcode = b0 & 0x0F
            if opcode == 9:
                self._send_frame(10, payload)
                continue
            if opcode == 8:
                raise RuntimeError("DevTools closed the connection")
            message += payload
            if b0 & 0x80:
                return message.decode()


class Session:
    def __init__(self, ws, session_id):
        self.ws, self.sid, self.next_id, self.events = ws, session_id, 0, []

    def call(self, method, params=None, timeout=30):
        self.next_id += 1
        mid = self.next_id
        msg = {"id": mid, "method": method, "params": params or {}}
        if self.sid:
            msg["sessionId"] = self.sid
        self.ws.send(json.dumps(msg))
        deadline = time.time() + timeout
        while time.time() < deadline:
            m = json.loads(self.ws.recv())
            if m.get("id") == mid:
                if "error" in m:
                    raise RuntimeError(f"{method}: {m['error']}")
                return m.get("result", {})
            self._event(m)
        raise RuntimeError(f"{method}: no answer in {timeout} s")

    def _event(self, m):
        if "method" not in m:
            return
        self.events.append(m)
        if m["method"] == "Page.javascriptDialogOpening":
            # Answered at once, or the page stays blocked.
            self.ws.send(json.dumps({"id": 0, "sessionId": self.sid,
                                     "method": "Page.handleJavaScriptDialog",
                                     "params": {"accept": False}}))

    def wait_event(self, method, timeout=30):
        deadline = time.time() + timeout
        for i, m in enumerate(self.events):
            if m["method"] == method:
                return m
        while time.time() < deadline:
            m = json.loads(self.ws.recv())
            if m.get("id") is not None and "method" not in m:
                continue
            self._event(m)
            if m.get("method") == method:
                return m
        raise RuntimeError(f"no {method} in {timeout} s")

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                           "returnByValue": True})
        if "exceptionDetails" in r:
            raise RuntimeError("evaluation failed: " + json.dumps(r["exceptionDetails"]))
        return r["result"].get("value")


def visit(s, base, v):
    width, height = v.get("width", 1280), v.get("height", 800)
    s.call("Emulation.setDeviceMetricsOverride", {"width": width, "height": height,
                                                  "deviceScaleFactor": 1, "mobile": width < 600})
    s.events = []
    s.call("Page.navigate", {"url": base + v["path"]})
    s.wait_event("Page.loadEventFired")
    facts = s.evaluate(FACTS)
    report = {"path": v["path"], "width": width, "height": height, "status": 0, "contentType": "",
              "failed": [], "exceptions": [], "errors": [], "dialogs": [], "facts": facts,
              "colours": 0}
    requests = {}
    for m in s.events:
        p = m.get("params", {})
        name = m["method"]
        if name == "Network.requestWillBeSent":
            requests[p["requestId"]] = p["request"]["url"]
        elif name == "Network.responseReceived":
            r = p["response"]
            if p.get("type") == "Document" and report["status"] == 0:
                report["status"] = r["status"]
                headers = {k.lower(): val for k, val in r.get("headers", {}).items()}
                report["contentType"] = headers.get("content-type", "")
            if r["status"] >= 400:
                report["failed"].append(f"{r['status']} {r['url']}")
        elif name == "Network.loadingFailed":
            report["failed"].append(f"{p.get('errorText')} {requests.get(p['requestId'], '?')}")
        elif name == "Runtime.exceptionThrown":
            report["exceptions"].append(p["exceptionDetails"].get("text", "") + " " +
                                        json.dumps(p["exceptionDetails"].get("exception", {}).get("description", "")))
        elif name == "Runtime.consoleAPICalled" and p.get("type") == "error":
            report["errors"].append(json.dumps(p.get("args", [])))
        elif name == "Log.entryAdded" and p["entry"].get("level") == "error":
            report["errors"].append(p["entry"].get("text", ""))
        elif name == "Page.javascriptDialogOpening":
            report["dialogs"].append(p.get("message", ""))
    if v.get("shot") is not None:
        shot = s.call("Page.captureScreenshot", {"format": "png"})["data"]
        report["shot"] = shot
        if v["shot"]:
            with open(v["shot"], "wb") as f:
                f.write(base64.b64decode(shot))
    return report


def main():
    with open(sys.argv[1]) as f:
        job = json.load(f)
    profile = tempfile.mkdtemp(prefix="kiv-chromium-")
    args = [job["chromium"], "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
            "--disable-sync", "--hide-scrollbars", "--mute-audio", "--remote-debugging-port=0",
            "--user-data-dir=" + profile, "about:blank"]
    browser = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        url = None
        deadline = time.time() + 30
        while time.time() < deadline and url is None:
            line = browser.stderr.readline()
            if not line:
                if browser.poll() is not None:
                    raise RuntimeError("chromium exited early")
                continue
            found = re.search(r"DevTools listening on (ws://\S+)", line)
            if found:
                url = found.group(1)
        if url is None:
            raise RuntimeError("chromium did not open DevTools")
        ws = WebSocket(url)
        root = Session(ws, None)
        target = root.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        sid = root.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        s = Session(ws, sid)
        for domain in ("Page", "Runtime", "Network", "Log"):
            s.call(domain + ".enable")
        reports = []
        for v in job["visits"]:
            try:
                reports.append(visit(s, job["base"], v))
            except Exception as e:
                raise RuntimeError(f"{v['path']} at {v.get('width', 1280)}: {e}") from e
        # Colours are counted on a blank page, outside the explorer's content policy.
        s.call("Page.navigate", {"url": "about:blank"})
        s.wait_event("Page.loadEventFired")
        for r in reports:
            shot = r.pop("shot", None)
            if shot:
                r["colours"] = s.evaluate(COLOURS + "(" + json.dumps(shot) + ")")
        print(json.dumps({"visits": reports}))
    finally:
        browser.kill()
        browser.wait()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # reported to the test as one line
        print(json.dumps({"error": str(e)}))
        sys.exit(1)
