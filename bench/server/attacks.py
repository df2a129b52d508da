#!/usr/bin/env python3
"""Careless and hostile local clients beside a normal one, on loopback only.

Starts the tray application (offscreen, its own folders; under an address-space limit with
--as-limit), keeps a normal client posting NORMAL.json back to back on new connections, and
runs one attack phase:
  announced   --count connections (default 255) each announcing Content-Length: 64000000 and
              sending no body, held for --seconds;
  slowheader  --count connections (default 400) each sending one header byte every 10 s,
              for --seconds;
  unread      8 clients posting --tree (e.g. das9203) on new connections back to back and
              never reading the answers (each keeps 64 open), for --seconds, then as long
              again without them; their receive buffers shrunk to --receive-buffer bytes
              (default 4096; 0 leaves the system's, which takes a share of each answer);
  midsize     --count clients (default 200) post --tree at once and read their answers only
              when all are posted; resident memory of the idle service afterwards;
  longtarget  GET requests with 60 KB targets back to back for --seconds: how fast the
              service's log grows.
Prints one line: the normal client's answered and failed requests and its worst wait, the
service's resident memory at start, at peak and at the end, and whether it survived.

Usage: attacks.py QuorvaneDesktop PHASE NORMAL.json [--tree T.json] [--count N]
                  [--seconds S] [--as-limit BYTES] [--receive-buffer BYTES]
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from robustness import PeakSampler, analyse, post_head, rss_mib  # noqa: E402


def start(binary, as_limit):
    tmp = tempfile.mkdtemp(prefix="quorvane-attack-")
    env = dict(os.environ, TMPDIR=tmp, XDG_RUNTIME_DIR=tmp, QT_QPA_PLATFORM="offscreen")
    log_path = os.path.join(tmp, "app.log")
    log = open(log_path, "w+b")
    command = [binary] if not as_limit else ["prlimit", f"--as={as_limit}", binary]
    app = subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT)
    deadline = time.time() + 20
    while time.time() < deadline:
        log.seek(0)
        match = re.search(rb"GET  http://localhost: (\d+)", log.read())
        if match:
            return app, int(match.group(1)), log_path
        time.sleep(0.05)
    app.kill()
    sys.exit("the application did not start")


class Normal:
    """The normal client: analyses back to back, each on its own connection."""

    def __init__(self, port, body):
        self.port, self.body = port, body
        self.answered, self.failed, self.worst = 0, 0, 0.0
        self.statuses = {}  # of the failures: status, None for a connection that failed
        self.running = True
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while self.running:
            status, seconds = analyse(self.port, self.body, timeout=30)
            self.worst = max(self.worst, seconds)
            if status == 200:
                self.answered += 1
            else:
                self.failed += 1
                self.statuses[status] = self.statuses.get(status, 0) + 1

    def stop(self):
        self.running = False
        self.thread.join()
        return (f"normal client: {self.answered} answered, {self.failed} failed {self.statuses}, "
                f"worst wait {self.worst * 1000:.0f} ms")


def connect(port):
    s = socket.socket()
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        s.close()
        return None
    return s


def announced(port, count, seconds, **_):
    held = []
    for _ in range(count):
        s = connect(port)
        if s:
            try:
                s.sendall(post_head(64000000))
                held.append(s)
            except OSError:
                s.close()
    time.sleep(seconds)
    for s in held:
        s.close()


def slowheader(port, count, seconds, **_):
    head = b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"x" * 100
    held = {}
    start = time.time()
    while time.time() - start < seconds:
        for i in range(count):
            s = held.get(i)
            if s is None:
                s = connect(port)
                if not s:
                    continue
                held[i] = [s, 0]
            sock, sent = held[i]
            try:
                sock.send(head[sent % len(head):sent % len(head) + 1])
                held[i][1] += 1
            except OSError:
                sock.close()
                del held[i]  # reconnects on the next round
        time.sleep(10)
    for sock, _ in held.values():
        sock.close()


def unread(port, seconds, tree, receive_buffer, **_):
    stop = time.time() + seconds

    def client():
        open_ = []
        while time.time() < stop:
            s = connect(port)
            if not s:
                continue
            if receive_buffer:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            try:
                s.sendall(post_head(len(tree)) + tree)
            except OSError:
                s.close()
                continue
            open_.append(s)
            if len(open_) > 64:
                open_.pop(0).close()
            time.sleep(0.01)
        for s in open_:
            s.close()

    threads = [threading.Thread(target=client) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    time.sleep(seconds)


def midsize(port, count, tree, **_):
    sockets = []
    for _ in range(count):
        s = connect(port)
        if s:
            s.sendall(post_head(len(tree)) + tree)
            sockets.append(s)
    for s in sockets:
        s.settimeout(30)
        try:
            while s.recv(1 << 20):
                pass
        except OSError:
            pass
        s.close()
    time.sleep(2)


def longtarget(port, seconds, log_path, **_):
    request = b"GET /api/health?" + b"a" * 61440 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    before = os.path.getsize(log_path)
    start = time.time()
    n = 0
    while time.time() - start < seconds:
        s = connect(port)
        if not s:
            continue
        s.sendall(request)
        try:
            while s.recv(65536):
                pass
        except OSError:
            pass
        s.close()
        n += 1
    grown = os.path.getsize(log_path) - before
    print(f"longtarget: {n} requests in {seconds} s, the log grew {grown / seconds / 1e6:.3f} MB/s "
          f"({grown / max(n, 1):.0f} B a request)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("phase", choices=["announced", "slowheader", "unread", "midsize",
                                          "longtarget"])
    parser.add_argument("normal")
    parser.add_argument("--tree")
    parser.add_argument("--count", type=int)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--as-limit")
    parser.add_argument("--receive-buffer", type=int, default=4096)
    args = parser.parse_args()
    with open(args.normal, "rb") as f:
        normal_body = f.read()
    tree = open(args.tree, "rb").read() if args.tree else None
    count = args.count or {"announced": 255, "slowheader": 400, "midsize": 200}.get(args.phase, 0)
    app, port, log_path = start(args.binary, args.as_limit)
    startup = rss_mib(app.pid)
    sampler = PeakSampler(app.pid)
    normal = Normal(port, normal_body)
    time.sleep(1)
    globals()[args.phase](port=port, count=count, seconds=args.seconds, tree=tree,
                          log_path=log_path, receive_buffer=args.receive_buffer)
    time.sleep(1)
    result = normal.stop()
    alive = app.poll() is None
    peak = sampler.stop() if alive else sampler.peak
    end = rss_mib(app.pid) if alive else 0.0
    print(f"{args.phase}: {result}; RSS {startup:.1f} -> peak {peak:.1f} -> {end:.1f} MiB; "
          + ("service alive" if alive else f"service ended with {app.returncode}"))
    with open(log_path, encoding="utf-8", errors="replace") as log:
        bounds = {}
        for line in log:
            if "上限" in line or "关闭" in line or "拒绝" in line:
                key = re.sub(r"\d+", "N", line.strip())
                bounds[key] = bounds.get(key, 0) + 1
    for key, n in sorted(bounds.items()):
        print(f"    {n} x {key}")
    if alive:
        app.terminate()
        try:
            app.wait(20)
        except subprocess.TimeoutExpired:
            app.kill()


if __name__ == "__main__":
    main()
