#!/usr/bin/env python3
"""Robustness of the local API under hostile or careless clients, on loopback only.

Starts the tray application (offscreen, its own temporary folder), then, while a client keeps
posting analyses of TREE, runs in turn:
  idle     N connections opened at once that never send a byte;
  slow     connections that send one header byte every 200 ms and never finish;
  huge     a 1 GiB body announced and streamed, a 1 GiB chunked body, and a 1 GiB header;
and last the memory check: resident memory after 100 and after 10,000 analyses of TREE.
The attacks of a local process or a web page, each with resident memory before, at peak and
after:
  unread    clients that post a small tree with a huge answer and never read it;
  partial   16 connections each holding 63 MiB of an unfinished 64 MiB body;
  bigbody   one 60 MB body (a tree padded with blanks);
  foreign   a 60 MB body from a foreign origin: how much is taken before the 403;
  flood     a connect flood for 20 s while a client asks for its health back to back;
  idletimer a silent connection while analyses of TREE run back to back;
  host      a request naming another Host (DNS rebinding);
  large     one analysis of --large (e.g. aralia/isp9602): resident memory of the idle
            service afterwards against its start-up size.
Every phase is bounded in time and request count. Prints one line per phase.

Usage: robustness.py QuorvaneDesktop TREE.json [--idle 1000] [--analyses 10000]
                     [--phases idle,slow,...] [--large TREE.json]
"""
import argparse
import http.client
import json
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


def send_while_reading(port, head, total, piece, timeout, tail):
    """Sends head, then `total` bytes, piece(sent, most) giving the next ones, as fast as the
    service takes them while reading what it answers meanwhile, then reads the rest of the
    answer for up to `tail` seconds; returns (bytes sent after head, status line of the
    answer or None, seconds)."""
    start = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sent, answer = 0, b""
    try:
        s.sendall(head)
        s.setblocking(False)
        while sent < total:
            try:
                sent += s.send(piece(sent, min(1 << 20, total - sent)))
            except BlockingIOError:
                time.sleep(0.0005)
            try:
                data = s.recv(65536)
                if not data:
                    break
                answer += data
            except BlockingIOError:
                pass
        s.setblocking(True)
        s.settimeout(tail)
        while True:
            data = s.recv(1 << 20)
            if not data:
                break
            answer += data
    except OSError:
        pass
    finally:
        s.close()
    status = answer.split(b"\r\n", 1)[0].decode() if answer else None
    return sent, status, time.perf_counter() - start


def stream(port, head, total):
    """Sends head then up to `total` filler bytes; see send_while_reading."""
    block = b"x" * (1 << 20)
    return send_while_reading(port, head, total, lambda sent, most: block[:most], 30, 5)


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


def wide_tree(gates):
    """(e1 or f1) and ... and (eN or fN): a few KB of tree, 2^N cut sets of answer."""
    nodes = [{"id": "top", "type": "and-gate", "data": {"eventSn": "TOP"}}]
    edges = []
    for i in range(gates):
        nodes.append({"id": f"g{i}", "type": "or-gate", "data": {"eventSn": f"G{i}"}})
        edges.append({"source": "top", "target": f"g{i}"})
        for side in "ef":
            nodes.append({"id": f"{side}{i}", "type": "basic-event",
                          "data": {"eventSn": f"{side}{i}", "unavailability": 0.01}})
            edges.append({"source": f"g{i}", "target": f"{side}{i}"})
    return json.dumps({"nodes": nodes, "edges": edges}).encode()


class PeakSampler:
    def __init__(self, pid):
        self.pid, self.peak, self.running = pid, rss_mib(pid), True
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while self.running:
            self.peak = max(self.peak, rss_mib(self.pid))
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def post_head(length, extra=b""):
    return (b"POST /api/analyze HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            + extra + b"Content-Length: %d\r\n\r\n" % length)


def phase_unread(pid, port, clients, gates, hold=90):
    body = wide_tree(gates)
    before = rss_mib(pid)
    sampler = PeakSampler(pid)
    sockets = []
    for _ in range(clients):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", port))
        s.sendall(post_head(len(body)) + body)
        sockets.append(s)
    start = time.time()
    at10 = None
    closed_at = None
    while time.time() - start < hold:
        time.sleep(0.25)
        if at10 is None and time.time() - start >= 10:
            at10 = f"{rss_mib(pid):.1f}"
        # A reset shows once the client finally looks.
        if all(tcp_state_closed(port, s) for s in sockets):
            closed_at = time.time() - start
            break
    peak = sampler.stop()
    after = rss_mib(pid)
    for s in sockets:
        s.close()
    closed = f"closed by the service after {closed_at:.1f} s" if closed_at else "still open"
    time.sleep(1)
    print(f"unread: {clients} clients, {len(body)} B tree of {gates} or-gates, never reading: "
          f"RSS {before:.1f} -> at 10 s {at10}, peak {peak:.1f} -> {after:.1f} MiB when closed "
          f"or after {hold} s; {closed}; {rss_mib(pid):.1f} MiB a second later")


def tcp_state_closed(port, sock):
    """True once the service no longer holds the connection as established (read from
    /proc, so the unread answer stays unread)."""
    client = sock.getsockname()[1]
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            local = int(fields[1].split(":")[1], 16)
            remote = int(fields[2].split(":")[1], 16)
            if local == port and remote == client:
                return fields[3] != "01"  # 01: ESTABLISHED
    return True


def phase_partial(pid, port, count=16):
    total = 64 << 20
    sent_each = 63 << 20
    before = rss_mib(pid)
    sampler = PeakSampler(pid)
    results = [None] * count

    def one(i):
        s = socket.create_connection(("127.0.0.1", port), timeout=60)
        block = b" " * (1 << 20)
        status = None
        try:
            s.sendall(post_head(total))
            for _ in range(sent_each >> 20):
                s.sendall(block)
        except OSError:
            pass
        s.settimeout(3)
        try:
            data = s.recv(4096)
            status = data.split(b"\r\n", 1)[0].decode() if data else "closed"
        except socket.timeout:
            status = "open"
        except OSError:
            status = "reset"
        results[i] = (s, status)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    peak = sampler.stop()
    held = rss_mib(pid)
    for s, _ in results:
        s.close()
    time.sleep(1)
    statuses = {}
    for _, status in results:
        statuses[status] = statuses.get(status, 0) + 1
    print(f"partial: {count} x 63 of 64 MiB bodies: {statuses}; RSS {before:.1f} -> peak "
          f"{peak:.1f} -> {held:.1f} held -> {rss_mib(pid):.1f} MiB after closing")


def phase_bigbody(pid, port, body, size=60 << 20, origin=None):
    padded = body + b" " * (size - len(body))
    extra = b"Origin: %s\r\n" % origin if origin else b""
    before = rss_mib(pid)
    sampler = PeakSampler(pid)
    sent, status, seconds = stream_body(port, post_head(len(padded), extra), padded)
    peak = sampler.stop()
    time.sleep(1)
    name = "foreign" if origin else "bigbody"
    print(f"{name}: {len(padded) / (1 << 20):.0f} MiB body{' from ' + origin.decode() if origin else ''}: "
          f"answer {status!r} after {sent / (1 << 20):.1f} MiB sent, {seconds:.2f} s; "
          f"RSS {before:.1f} -> peak {peak:.1f} -> {rss_mib(pid):.1f} MiB")


def stream_body(port, head, body):
    view = memoryview(body)
    return send_while_reading(port, head, len(body),
                              lambda sent, most: view[sent:sent + most], 60, 120)


def phase_flood(pid, port, log, seconds=20, threads=8):
    lines_before = log_lines(log, "连接数达到上限")
    before = rss_mib(pid)
    stop = [False]
    connects = [0]

    def flood():
        held = []
        while not stop[0]:
            s = socket.socket()
            s.settimeout(2)
            try:
                s.connect(("127.0.0.1", port))
                connects[0] += 1
                held.append(s)
            except OSError:
                s.close()
            if len(held) > 300:
                held.pop(0).close()
        for s in held:
            s.close()

    workers = [threading.Thread(target=flood) for _ in range(threads)]
    for w in workers:
        w.start()
    ok = failed = 0
    end = time.time() + seconds
    while time.time() < end:
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("GET", "/api/health")
            response = conn.getresponse()
            response.read()
            conn.close()
            ok += response.status == 200
            failed += response.status != 200
        except OSError:
            failed += 1
    stop[0] = True
    for w in workers:
        w.join()
    time.sleep(1.5)
    lines = log_lines(log, "连接数达到上限") - lines_before
    print(f"flood: {connects[0]} connects in {seconds} s from {threads} threads; health "
          f"{ok} answered, {failed} failed ({100 * ok / max(1, ok + failed):.1f} %); "
          f"{lines} cap log lines; RSS {before:.1f} -> {rss_mib(pid):.1f} MiB")


def log_lines(log, text):
    log.seek(0)
    return log.read().decode("utf-8", "replace").count(text)


def phase_idletimer(pid, port, body, limit=75):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    start = time.time()
    analyses = 0
    closed = None
    while time.time() - start < limit:
        analyse(port, body)
        analyses += 1
        if closed_by_peer(s):
            closed = time.time() - start
            break
    s.close()
    outcome = f"closed after {closed:.1f} s" if closed else f"still open after {limit} s"
    print(f"idletimer: silent connection while {analyses} analyses ran back to back: {outcome}")


def phase_host(pid, port, body):
    out = []
    for host in ["127.0.0.1:%d" % port, "localhost", "rebind.test:%d" % port]:
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        s.sendall(b"GET /api/health HTTP/1.1\r\nHost: %s\r\n\r\n" % host.encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
        out.append(f"{host} -> {data.split(b' ', 2)[1].decode() if data else 'closed'}")
    print("host: " + ", ".join(out))


def phase_large(pid, port, path, startup):
    with open(path, "rb") as f:
        body = f.read()
    sampler = PeakSampler(pid)
    start = time.time()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=3600)
    conn.request("POST", "/api/analyze", body, {"Content-Type": "application/json"})
    response = conn.getresponse()
    size = 0
    while True:
        chunk = response.read(1 << 20)
        if not chunk:
            break
        size += len(chunk)
    conn.close()
    seconds = time.time() - start
    peak = sampler.stop()
    time.sleep(3)
    print(f"large: {os.path.basename(path)}: status {response.status}, {size / 1e6:.0f} MB answer "
          f"in {seconds:.1f} s; RSS at start-up {startup:.1f}, peak {peak:.1f}, idle afterwards "
          f"{rss_mib(pid):.1f} MiB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("tree")
    parser.add_argument("--idle", type=int, default=1000)
    parser.add_argument("--analyses", type=int, default=10000)
    parser.add_argument("--phases", default="idle,slow,huge,memory")
    parser.add_argument("--large", help="the tree of the 'large' phase")
    args = parser.parse_args()
    with open(args.tree, "rb") as f:
        body = f.read()
    app, port, log = start_app(args.binary)
    try:
        startup = rss_mib(app.pid)
        phases = args.phases.split(",")
        if "large" in phases:
            phase_large(app.pid, port, args.large, startup)
        analyse(port, body)
        print(f"service on port {port}, RSS at start-up {startup:.1f} MiB, after one analysis "
              f"{rss_mib(app.pid):.1f} MiB")
        if "idle" in phases:
            phase_idle(app.pid, port, body, args.idle)
        if "slow" in phases:
            phase_slow(app.pid, port, body)
        if "huge" in phases:
            phase_huge(app.pid, port, body)
        if "unread" in phases:
            phase_unread(app.pid, port, 2, 18)
            phase_unread(app.pid, port, 10, 16)
        if "partial" in phases:
            phase_partial(app.pid, port)
        if "bigbody" in phases:
            phase_bigbody(app.pid, port, body)
        if "foreign" in phases:
            phase_bigbody(app.pid, port, body, origin=b"https://evil.example")
        if "flood" in phases:
            phase_flood(app.pid, port, log)
        if "idletimer" in phases:
            phase_idletimer(app.pid, port, body)
        if "host" in phases:
            phase_host(app.pid, port, body)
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
