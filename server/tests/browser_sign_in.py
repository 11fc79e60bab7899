#!/usr/bin/env python3
"""The browser sign-in page of veltopid-server, driven in a real headless Chromium.

Usage: browser_sign_in.py SERVER_BINARY

Starts the service with a fresh data folder and the demo account, and Chromium with its DevTools
protocol on a pipe (fd 3: commands in, fd 4: replies and events out, one JSON message per
NUL-terminated chunk). For a desktop and a phone viewport it signs in through the page the way a
person would: a wrong password first, then the right one, and checks what the tab shows. A form
posted to the service from another site must be refused.

Exit status: 0 passed, 1 failed, 77 no Chromium on this computer (ctest reports a skip).
Screenshots of the pages go to the folder named by BROWSER_TEST_SCREENSHOTS, when it is set.
"""

import base64
import ctypes
import fcntl
import hashlib
import html
import http.server
import json
import os
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

# One limit for the whole run; every wait below is for an event or a state, bounded by it.
OVERALL_LIMIT_SECONDS = 150

CALLBACK = "veltopid://auth/callback"
VIEWPORTS = [
    ("desktop", {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False}),
    ("phone", {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}),
]


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def remaining(self, what):
        left = self.end - time.monotonic()
        if left <= 0:
            raise TestFailure("gave up waiting for " + what)
        return left


_prctl = ctypes.CDLL(None, use_errno=True).prctl
PR_SET_PDEATHSIG = 1


def die_with_parent():
    """In a child before it runs its program: killed when this script goes, however it goes
    (a ctest time-out included), rather than left behind."""
    _prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def high_fd(fd):
    """The same pipe end on a descriptor above 4, so that placing the browser's ends on 3 and 4
    in the child cannot overwrite one with the other."""
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return moved


class Service:
    """veltopid-server on a port of its choosing, with the demo account."""

    def __init__(self, binary, folder, password, deadline):
        self.log_path = os.path.join(folder, "server.log")
        env = dict(os.environ, VELTOPID_DEMO_PASSWORD=password)
        self.process = subprocess.Popen(
            [binary, "--listen", "127.0.0.1:0", "--data", os.path.join(folder, "data"), "--demo"],
            stdout=subprocess.PIPE, stderr=open(self.log_path, "wb"), env=env,
            preexec_fn=die_with_parent)
        self.output = []
        try:
            self._wait_for_port(deadline)
        except BaseException:
            self.stop()
            raise
        self.origin = "http://127.0.0.1:%d" % self.port

    def _wait_for_port(self, deadline):
        # It says where it listens once the socket is bound; the demo catalogue comes first.
        marker = b"listening on 127.0.0.1:"
        line = b""
        while marker not in line or not line.endswith(b"\n"):
            if line.endswith(b"\n"):
                line = b""
            ready, _, _ = select.select([self.process.stdout], [], [],
                                        deadline.remaining("the service to start"))
            if not ready:
                continue
            chunk = os.read(self.process.stdout.fileno(), 1)
            if not chunk:
                raise TestFailure("the service ended before listening:\n" + self.log())
            line += chunk
            if line.endswith(b"\n"):
                self.output.append(line.decode(errors="replace"))
        self.port = int(line.split(marker, 1)[1].split()[0])

    def drain(self):
        """Keeps reading the access log so that the service never blocks on a full pipe."""
        def run():
            for line in self.process.stdout:
                self.output.append(line.decode(errors="replace"))
        threading.Thread(target=run, daemon=True).start()

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return "".join(self.output) + f.read()

    def request(self, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data,
                                     headers={"Content-Type": "application/json"} if data else {})
        try:
            with urllib.request.urlopen(req, timeout=30) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Browser:
    """Headless Chromium and its DevTools protocol over a pair of pipes."""

    def __init__(self, binary, folder, deadline):
        self.deadline = deadline
        self.log_path = os.path.join(folder, "chromium.log")
        commands_in, self.commands = (high_fd(fd) for fd in os.pipe())
        self.replies, replies_out = (high_fd(fd) for fd in os.pipe())

        def place_pipes():
            os.dup2(commands_in, 3)
            os.dup2(replies_out, 4)
            die_with_parent()

        # Started before this script has any other thread, as a preexec function requires.
        self.process = subprocess.Popen(
            [binary, "--headless=new", "--no-sandbox", "--remote-debugging-pipe",
             "--user-data-dir=" + os.path.join(folder, "profile"), "--no-first-run",
             "--no-default-browser-check", "--disable-gpu", "--disable-extensions", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=open(self.log_path, "wb"), stderr=subprocess.STDOUT,
            pass_fds=(3, 4), preexec_fn=place_pipes, start_new_session=True)
        os.close(commands_in)
        os.close(replies_out)
        self.buffer = b""
        self.next_id = 0
        self.answers = {}
        self.events = []

    def log(self):
        # Without a desktop session Chromium complains about D-Bus at length; that is not news.
        with open(self.log_path, errors="replace") as f:
            return "".join(line for line in f if "dbus" not in line.lower())[-4000:]

    def _read(self, what):
        ready, _, _ = select.select([self.replies], [], [], self.deadline.remaining(what))
        if not ready:
            return
        chunk = os.read(self.replies, 1 << 20)
        if not chunk:
            raise TestFailure("Chromium closed its end of the pipe:\n" + self.log())
        self.buffer += chunk
        while b"\0" in self.buffer:
            raw, _, self.buffer = self.buffer.partition(b"\0")
            message = json.loads(raw)
            if "id" in message:
                self.answers[message["id"]] = message
            else:
                self.events.append(message)

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.commands, data):]
        while self.next_id not in self.answers:
            self._read("the answer to " + method)
        answer = self.answers.pop(self.next_id)
        if "error" in answer:
            raise TestFailure("%s failed: %s" % (method, answer["error"]))
        return answer.get("result", {})

    def mark(self):
        """A point in the stream of events; waits look only at what came after it."""
        return len(self.events)

    def wait_event(self, method, since, session=None, accept=lambda params: True):
        """The parameters of the first event after `since` of this kind that `accept` takes."""
        position = since
        while True:
            while position < len(self.events):
                event = self.events[position]
                position += 1
                if (event["method"] == method and event.get("sessionId") == session
                        and accept(event.get("params", {}))):
                    return event["params"]
            self._read(method)

    def close(self):
        if self.process.poll() is None:
            try:
                data = json.dumps({"id": 0, "method": "Browser.close"}).encode() + b"\0"
                os.write(self.commands, data)
                self.process.wait(timeout=30)
            except (OSError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.process.wait()
        os.close(self.commands)
        os.close(self.replies)


class Tab:
    """A page of its own in the browser, with the protocol domains the checks need."""

    def __init__(self, browser, viewport=None):
        self.browser = browser
        self.target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.send("Target.attachToTarget",
                                    {"targetId": self.target, "flatten": True})["sessionId"]
        for domain in ("Page.enable", "Network.enable", "Runtime.enable"):
            self.send(domain)
        # Load events that name the document they belong to.
        self.send("Page.setLifecycleEventsEnabled", {"enabled": True})
        if viewport:
            self.send("Emulation.setDeviceMetricsOverride", viewport)

    def send(self, method, params=None):
        return self.browser.send(method, params, self.session)

    def mark(self):
        return self.browser.mark()

    def wait_event(self, method, since, accept=lambda params: True):
        return self.browser.wait_event(method, since, self.session, accept)

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise TestFailure("page script failed: %s\n%s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def text(self):
        return self.evaluate("document.body.innerText")

    def document_response(self, since, url):
        """Waits for the document at `url` (without its query) to arrive and finish loading;
        its status and headers."""
        def accept(params):
            return (params.get("type") == "Document"
                    and params["response"]["url"].split("?")[0] == url)
        params = self.wait_event("Network.responseReceived", since, accept)
        self.wait_loaded(since, params["loaderId"])
        headers = {k.lower(): v for k, v in params["response"]["headers"].items()}
        return params["response"]["status"], headers

    def wait_loaded(self, since, loader):
        self.wait_event("Page.lifecycleEvent", since,
                        lambda params: params["name"] == "load" and params["loaderId"] == loader)

    def navigate(self, url):
        since = self.mark()
        result = self.send("Page.navigate", {"url": url})
        check(not result.get("errorText"), "navigation to %s failed: %s" % (url, result.get("errorText")))
        self.wait_loaded(since, result["loaderId"])

    def type_into(self, element_id, text):
        self.evaluate("document.getElementById(%s).focus()" % json.dumps(element_id))
        self.send("Input.insertText", {"text": text})

    def press_enter(self):
        for kind in ("keyDown", "keyUp"):
            self.send("Input.dispatchKeyEvent",
                      {"type": kind, "key": "Enter", "code": "Enter", "windowsVirtualKeyCode": 13,
                       "nativeVirtualKeyCode": 13, **({"text": "\r"} if kind == "keyDown" else {})})

    def click(self, selector):
        """A mouse click in the middle of the element, where a person would press it."""
        x, y = self.evaluate("""(() => {
            const e = document.querySelector(%s);
            e.scrollIntoView({block: 'center'});
            const r = e.getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2];
        })()""" % json.dumps(selector))
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent",
                      {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})

    def screenshot(self, name):
        folder = os.environ.get("BROWSER_TEST_SCREENSHOTS")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        data = self.send("Page.captureScreenshot", {"format": "png"})["data"]
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        self.browser.send("Target.closeTarget", {"targetId": self.target})


def pkce():
    verifier = base64.urlsafe_b64encode(secrets.token_bytes(32)).rstrip(b"=").decode()
    challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=")
    return verifier, challenge.decode()


def authorize_query(state, challenge):
    return urllib.parse.urlencode({"clientId": "velto-pid", "redirectUri": CALLBACK, "state": state,
                                   "codeChallenge": challenge, "codeChallengeMethod": "S256"})


def sign_in(browser, service, password, name, viewport):
    tab = Tab(browser, viewport)
    page_url = service.origin + "/auth/sso/authorize"
    # A state with characters that need escaping on every step back to the application.
    state = "%s & <state>/%s" % (name, secrets.token_hex(4))
    verifier, challenge = pkce()
    tab.navigate(page_url + "?" + authorize_query(state, challenge))

    # Both fields carry a visible label tied to them, and the button says what it does.
    fields = tab.evaluate("""(() => {
        const label = id => {
            const l = document.querySelector('label[for=' + id + ']');
            return l && l.control === document.getElementById(id) && l.control.tagName === 'INPUT'
                ? l.textContent : null;
        };
        return [label('identifier'), label('password'), document.getElementById('password').type,
                document.querySelector('button[type=submit]').textContent];
    })()""")
    check(fields == ["用户名或邮箱", "密码", "password", "授权登录"],
          "%s: labels and button of the sign-in form: %s" % (name, fields))
    tab.screenshot(name + "-form")
    if viewport["mobile"]:
        width = tab.evaluate("[document.documentElement.scrollWidth, innerWidth]")
        check(width[0] <= width[1], "%s: the form is wider than the screen: %s" % (name, width))

    # A wrong password, sent with the Enter key: the form comes back with the reason and the name.
    tab.type_into("identifier", "demo")
    tab.type_into("password", password + "-wrong")
    since = tab.mark()
    tab.press_enter()
    status, _ = tab.document_response(since, page_url)
    check(status == 401, "%s: a wrong password answered %s: %s" % (name, status, tab.text()))
    again = tab.evaluate("""[document.querySelector('.error') && document.querySelector('.error').textContent,
                             document.getElementById('identifier').value,
                             document.getElementById('password').value]""")
    check(again == ["用户名或密码错误", "demo", ""],
          "%s: the form after a wrong password: %s" % (name, again))

    # The right password, sent with the button: the tab says it is done and offers the link.
    tab.type_into("password", password)
    since = tab.mark()
    tab.click("button[type=submit]")
    status, headers = tab.document_response(since, page_url)
    check(status == 200, "%s: the right password answered %s: %s" % (name, status, tab.text()))
    check(headers.get("referrer-policy") == "no-referrer",
          "%s: Referrer-Policy of the success page: %s" % (name, headers.get("referrer-policy")))
    shown = tab.evaluate("""(() => {
        const a = document.getElementById('open');
        const r = a ? a.getBoundingClientRect() : null;
        return {
            address: location.href.split('?')[0],
            heading: document.querySelector('h1') && document.querySelector('h1').textContent,
            href: a && a.getAttribute('href'),
            state: a && new URL(a.href).searchParams.get('state'),
            code: a && new URL(a.href).searchParams.get('code'),
            visible: !!r && r.width > 0 && r.height > 0 && r.left >= 0 && r.right <= innerWidth,
            fits: document.documentElement.scrollWidth <= innerWidth,
        };
    })()""")
    check(shown["address"] == page_url, "%s: the tab left the service's page: %s" % (name, shown))
    check(shown["heading"] == "登录成功，返回 VeltoPID", "%s: success page heading: %s" % (name, shown))
    check((shown["href"] or "").startswith(CALLBACK + "?code="), "%s: link to the application: %s"
          % (name, shown))
    check(shown["state"] == state, "%s: the link carries another state: %s" % (name, shown))
    check(shown["visible"] and shown["fits"], "%s: the button is not fully on screen: %s" % (name, shown))
    tab.screenshot(name + "-success")

    # The code on the page is the one the application can trade for a session.
    status, body = service.request("/auth/sso/exchange", {"clientId": "velto-pid", "code": shown["code"],
                                                          "codeVerifier": verifier})
    check(status == 200 and json.loads(body)["data"]["user"]["username"] == "demo",
          "%s: exchanging the code from the page: %s %s" % (name, status, body[:300]))
    tab.close()


class ElsewherePage(http.server.BaseHTTPRequestHandler):
    """A page of another site that posts a filled-in sign-in form to the service as it opens."""

    form = b""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(self.form)))
        self.end_headers()
        self.wfile.write(self.form)

    def log_message(self, *args):
        pass


def post_from_elsewhere(browser, service, password):
    _, challenge = pkce()
    fields = {"clientId": "velto-pid", "redirectUri": CALLBACK, "state": "elsewhere",
              "codeChallenge": challenge, "codeChallengeMethod": "S256",
              "usernameOrEmail": "demo", "password": password}
    inputs = "".join('<input type="hidden" name="%s" value="%s">' % (k, html.escape(v))
                     for k, v in fields.items())
    page_url = service.origin + "/auth/sso/authorize"
    ElsewherePage.form = ('<!doctype html><meta charset="utf-8"><form method="post" action="%s">%s</form>'
                          "<script>document.forms[0].submit()</script>" % (page_url, inputs)).encode()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ElsewherePage)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        tab = Tab(browser)
        since = tab.mark()
        # "localhost" is another site than "127.0.0.1", not merely another port.
        tab.send("Page.navigate", {"url": "http://localhost:%d/" % server.server_address[1]})
        status, _ = tab.document_response(since, page_url)
        text = tab.evaluate("[location.href, document.body.innerText]")
        check(status == 403 and text[0] == page_url and "请求来源不被允许" in text[1],
              "a form posted from another site was not refused: %s %s" % (status, text))
        tab.close()
    finally:
        server.shutdown()
        server.server_close()


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    chromium = shutil.which("chromium")
    if not chromium:
        print("skipped: no chromium on this computer (scripts/bootstrap installs it)", file=sys.stderr)
        return 77
    deadline = Deadline(OVERALL_LIMIT_SECONDS)
    password = "browser-" + secrets.token_hex(8)
    with tempfile.TemporaryDirectory(prefix="veltopid-browser-") as folder:
        service = browser = None
        try:
            service = Service(sys.argv[1], folder, password, deadline)
            browser = Browser(chromium, folder, deadline)
            service.drain()
            status, body = service.request("/healthz")
            check(status == 200, "the service is not healthy: %s %s" % (status, body[:200]))
            for name, viewport in VIEWPORTS:
                sign_in(browser, service, password, name, viewport)
            post_from_elsewhere(browser, service, password)
        except TestFailure as failure:
            print("FAILED: %s" % failure, file=sys.stderr)
            if service:
                print("--- service log ---\n" + service.log()[-4000:], file=sys.stderr)
            if browser:
                print("--- chromium log ---\n" + browser.log(), file=sys.stderr)
            return 1
        finally:
            try:
                if browser:
                    browser.close()
            finally:
                if service:
                    service.stop()
    print("browser sign-in: desktop and phone signed in; a post from another site was refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
