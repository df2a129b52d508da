#!/usr/bin/env python3
"""Robustness of the local API under hostile or careless clients, on loopback only.

Starts the tray application (offscreen, its own temporary folder), then, while a client keeps
posting analyses of TREE, runs in turn:
  idle     N connections opened at once that never send a byte;
  slow     connections that send one header byte every 200 ms and never finish;
  huge     a 1 GiB body announced and streamed, a 1 GiB chunked body, and a 1 GiB header;
and last the memory check: resident memory after 100 and after 10,000 analyses of TREE.
Every phase is bounded in time and request count. Prints one line per phase.

Usage: robustness.py QuorvaneDesktop TREE.json [--idle 1000] [--analyses 10000]
"""
import argparse
import http.client
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def start_app(binary):
    tmp = tempfile.mkdtemp(prefix="quorvane-bench-")
    env = dict(os.environ, TMPDIR=tmp, XDG_RUNTIME_DIR=tmp, QT_QPA_PLATFORM="offscreen")
    log = open(os.path.join(tmp, "app.log"), "w+b")
    app = subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT)
    deadline = time.time() + 20
    while time.time() < deadline:
        log.seek(0)
        match = re.search(rb"\xe5\x81\xa5\xe5\xba\xb7\xe6\xa3\x80\xe6\x9f\xa5: GET  http://localhost: (\d+)",
                          log.read())
        if match:
            return app, int(match.group(1)), log
        time.sleep(0.05)
    app.kill()
    sys.exit("the application did not start")


def analyse(port, body, timeout=60):
    """One analysis on its own connection; returns (status, seconds)."""
    start = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("POST", "/api/analyze", body, {"Content-Type": "application/json"})
        response = conn.getresponse()
        response.read()
        return response.status, time.perf_counter() - start
    except OSError:
        return None, time.perf_counter() - start
    finally:
        conn.close()


class AnalysisLoop:
    """Posts analyses back to back from a thread until stopped."""

    def __init__(self, port, body):
        self.port, self.body = port, body
        self.times, self.failures = [], 0
        self.running = True
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while self.running:
            status, seconds = analyse(self.port, self.body)
            if status == 200:
                self.times.append(seconds)
            else:
                self.failures += 1

    def stop(self):
        self.running = False
        self.thread.join()
        t = sorted(self.times)
        if not t:
            return f"analyses answered 0, failed {self.failures}"
        p99 = t[min(len(t) - 1, int(0.99 * len(t)))]
        return (f"analyses answered {len(t)}, failed {self.failures}, "
                f"median {statistics.median(t) * 1000:.1f} ms, p99 {p99 * 1000:.1f} ms, "
                f"max {t[-1] * 1000:.1f} ms")


def closed_by_peer(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def phase_idle(pid, port, body, count, seconds=10):
    before = rss_mib(pid)
    loop = AnalysisLoop(port, body)
    sockets = []
    for _ in range(count):
        s = socket.socket()
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", port))
            sockets.append(s)
        except OSError:
            s.close()
    time.sleep(seconds)
    during = rss_mib(pid)
    result = loop.stop()
    closed = sum(closed_by_peer(s) for s in sockets)
    for s in sockets:
        s.close()
    time.sleep(0.5)
    print(f"idle: {len(sockets)} of {count} connected, {closed} closed by the service "
          f"(cap and eviction); {result}; RSS {before:.1f} -> {during:.1f} -> {rss_mib(pid):.1f} MiB")


def phase_slow(pid, port, body, count=100, seconds=10):
    before = rss_mib(pid)
    loop = AnalysisLoop(port, body)
    sockets = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"POST /api/analyze HTTP/1.1\r\nX-Slow: ")
        sockets.append(s)
    end = time.time() + seconds
    while time.time() < end:
        for s in sockets:
            try:
                s.send(b"x")
            except OSError:
                pass
        time.sleep(0.2)
    result = loop.stop()
    alive = sum(not closed_by_peer(s) for s in sockets)
    for s in sockets:
        s.close()
    print(f"slow: {count} senders at 5 bytes/s for {seconds} s, {alive} still open; {result}; "
          f"RSS {before:.1f} -> {rss_mib(pid):.1f} MiB")


def stream(port, head, total, chunk=1 << 20):
    """Sends head then up to `total` bytes as fast as the service takes them; returns
    (bytes of the stream sent, status line of the answer or None, seconds)."""
    start = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    sent, answer = 0, b""
    block = b"x" * chunk
    try:
        s.sendall(head)
        s.setblocking(False)
        while sent < total:
            try:
                sent += s.send(block[: min(chunk, total - sent)])
            except BlockingIOError:
                time.sleep(0.001)
            try:
                data = s.recv(65536)
                if not data:
                    break
                answer += data
            except BlockingIOError:
                pass
        s.setblocking(True)
        s.settimeout(5)
        while True:
            data = s.recv(65536)
            if not data:
                break
            answer += data
    except OSError:
        pass
    finally:
        s.close()
    status = answer.split(b"\r\n", 1)[0].decode() if answer else None
    return sent, status, time.perf_counter() - start


def phase_huge(pid, port, body):
    gib = 1 << 30
    cases = [
        ("announced 1 GiB body", b"POST /api/analyze HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % gib),
        ("chunked 1 GiB body", b"POST /api/analyze HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"),
        ("1 GiB header", b"POST /api/analyze HTTP/1.1\r\nX-Huge: "),
    ]
    for name, head in cases:
        before = rss_mib(pid)
        peak = [before]
        sampling = [True]

        def sample():
            while sampling[0]:
                peak[0] = max(peak[0], rss_mib(pid))
                time.sleep(0.02)

        sampler = threading.Thread(target=sample)
        sampler.start()
        loop = AnalysisLoop(port, body)
        sent, status, seconds = stream(port, head, gib)
        time.sleep(1)
        result = loop.stop()
        sampling[0] = False
        sampler.join()
        print(f"huge: {name}: answer {status!r} after {sent / (1 << 20):.1f} MiB sent in "
              f"{seconds:.2f} s; {result}; RSS {before:.1f} -> peak {peak[0]:.1f} -> "
              f"{rss_mib(pid):.1f} MiB")


def phase_memory(pid, port, body, total):
    for i in range(100):
        analyse(port, body)
    after100 = rss_mib(pid)
    start = time.time()
    failures = 0
    for i in range(100, total):
        status, _ = analyse(port, body)
        failures += status != 200
    after = rss_mib(pid)
    print(f"memory: RSS after 100 analyses {after100:.1f} MiB, after {total} {after:.1f} MiB "
          f"({(after / after100 - 1) * 100:+.1f} %), {failures} failed, "
          f"{time.time() - start:.0f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("tree")
    parser.add_argument("--idle", type=int, default=1000)
    parser.add_argument("--analyses", type=int, default=10000)
    parser.add_argument("--phases", default="idle,slow,huge,memory")
    args = parser.parse_args()
    with open(args.tree, "rb") as f:
        body = f.read()
    app, port, log = start_app(args.binary)
    try:
        analyse(port, body)
        print(f"service on port {port}, RSS after one analysis {rss_mib(app.pid):.1f} MiB")
        phases = args.phases.split(",")
        if "idle" in phases:
            phase_idle(app.pid, port, body, args.idle)
        if "slow" in phases:
            phase_slow(app.pid, port, body)
        if "huge" in phases:
            phase_huge(app.pid, port, body)
        if "memory" in phases:
            phase_memory(app.pid, port, body, args.analyses)
    finally:
        app.send_signal(signal.SIGTERM)
        try:
            code = app.wait(20)
        except subprocess.TimeoutExpired:
            app.kill()
            code = app.wait()
        log.seek(0)
        text = log.read().decode("utf-8", "replace")
        refusals = [l for l in text.splitlines() if "已拒绝" in l or "上限" in l or "空闲" in l]
        print(f"exit code {code}; service log lines about bounds: {len(refusals)}")
        for line in sorted(set(re.sub(r"\d+", "N", l) for l in refusals)):
            print("   ", line)


if __name__ == "__main__":
    main()
