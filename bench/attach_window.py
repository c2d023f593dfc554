"""A server under load, attached to for a window: requests per second of an
asyncio HTTP service on loopback (driven by a bounded client: two
connections, one request in flight on each) before, during and after a
`varbo attach` window, as ratios to the untraced rate; the same service
under `varbo trace` for comparison; the time from `varbo attach` to the
first recorded call and from the window's end to its folder being complete.

    python bench/attach_window.py [SECONDS [ROUNDS]]   # defaults: 5 s, 3 rounds

Each round measures the untraced rate, then a window, then the rate after
it, on the same server; the medians of the rounds are given (the ratios of
each round too), as the machine's other load moves single figures a lot.

Needs sys.remote_exec (Python 3.14 and later) and varbo installed in the
interpreter that runs it (the server runs with the same one)."""
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SERVER = r'''
import asyncio, sys

BODY = b"hello, world"
RESPONSE = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(BODY), BODY)

def parse(head):
    method, path, _ = head.split(b" ", 2)
    return method, path

async def handle(reader, writer):
    while True:
        try:
            head = await reader.readuntil(b"\r\n\r\n")
        except (asyncio.IncompleteReadError, ConnectionError):
            break
        parse(head)
        writer.write(RESPONSE)
        await writer.drain()
    writer.close()

async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()

asyncio.run(main())
'''

REQUEST = b"GET / HTTP/1.1\r\nHost: bench\r\n\r\n"
CONNECTIONS = 2


class Load:
    """The bounded client: each connection sends a request, reads the whole
    response, and sends the next; every completion is timed."""

    def __init__(self, port):
        self.done = []
        self.stopping = False
        self.threads = [threading.Thread(target=self._drive, args=(port,), daemon=True)
                        for _ in range(CONNECTIONS)]
        for t in self.threads:
            t.start()

    def _drive(self, port):
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        while not self.stopping:
            s.sendall(REQUEST)
            got = b""
            while not got.endswith(b"hello, world"):
                chunk = s.recv(4096)
                if not chunk:
                    return
                got += chunk
            self.done.append(time.monotonic())
        s.close()

    def rate(self, start, end):
        return sum(start <= t < end for t in self.done) / (end - start)

    def stop(self):
        self.stopping = True
        for t in self.threads:
            t.join()


def serve(command, cwd):
    server = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True, cwd=cwd)
    return server, int(server.stdout.readline())


def cpu_seconds(pid):
    """The process's CPU time so far (user and system)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rate_for(seconds, load, pid):
    """(requests per second, the server's CPU seconds per request)."""
    start, cpu = time.monotonic(), cpu_seconds(pid)
    time.sleep(seconds)
    end = time.monotonic()
    served = sum(start <= t < end for t in load.done)
    return served / (end - start), (cpu_seconds(pid) - cpu) / max(served, 1)


def main(argv):
    seconds = float(argv[0]) if argv else 5.0
    count = int(argv[1]) if len(argv) > 1 else 3
    work = tempfile.mkdtemp(prefix="varbo-bench-attach-")
    script = os.path.join(work, "server.py")
    with open(script, "w") as f:
        f.write(SERVER)

    # Under varbo trace: what recording the whole run costs.
    traced, port = serve([sys.executable, "-m", "varbo", "trace", "--no-svg", "-o",
                          os.path.join(work, "traced"), script], work)
    load = Load(port)
    time.sleep(0.5)
    under_trace, trace_cpu = rate_for(seconds, load, traced.pid)
    load.stop()
    traced.terminate()
    traced.wait()

    server, port = serve([sys.executable, script], work)
    load = Load(port)
    time.sleep(1.0)
    rounds = []
    for number in range(1, count + 1):
        before, before_cpu = rate_for(seconds, load, server.pid)
        cpu_at_ask = cpu_seconds(server.pid)
        asked = time.monotonic()
        attach = subprocess.run([sys.executable, "-m", "varbo", "attach", str(server.pid),
                                 "-o", os.path.join(work, f"window-{number}"), "--no-svg",
                                 "--duration", f"{seconds}s"], capture_output=True, text=True)
        if attach.returncode:
            sys.exit(f"varbo attach failed ({attach.returncode}):\n{attach.stderr}")
        found = re.findall(r"(window open|first call recorded|folder complete) ([\d.]+) s",
                           attach.stderr)
        figures = {key: float(value) for key, value in found}
        opened = asked + figures["window open"]
        during = load.rate(opened, opened + seconds)
        # The server's CPU per request over the attach command (the window
        # and the writing of its folder, which the server does).
        served = sum(asked <= t < time.monotonic() for t in load.done)
        during_cpu = (cpu_seconds(server.pid) - cpu_at_ask) / max(served, 1)
        time.sleep(0.5)
        after, after_cpu = rate_for(seconds, load, server.pid)
        calls = re.search(r"([\d,]+) calls", attach.stderr)
        rounds.append((before, during, after, figures, calls.group(1) if calls else "?",
                       before_cpu, during_cpu, after_cpu))
        print(f"round {number}: untraced {before:.0f}/s, window {during / before:.3f}, "
              f"after {after / before:.3f}; server CPU per request {before_cpu * 1e6:.1f} / "
              f"{during_cpu * 1e6:.1f} / {after_cpu * 1e6:.1f} us; "
              f"{rounds[-1][4]} calls recorded", flush=True)
    load.stop()
    server.kill()
    server.wait()

    def median(values):
        return statistics.median(values)

    before = median([r[0] for r in rounds])
    during = median([r[1] / r[0] for r in rounds])
    after = median([r[2] / r[0] for r in rounds])
    print(f"requests/s, {CONNECTIONS} connections, {seconds:g} s per phase, "
          f"median of {count} rounds")
    print(f"  untraced (before each window) {before:10.0f}")
    print(f"  during the attached window    ratio {during:.3f}")
    print(f"  after the window (detached)   ratio {after:.3f}")
    print(f"  under varbo trace             ratio {under_trace / before:.3f}  ({under_trace:.0f}/s)")
    cpu_before = median([r[5] for r in rounds])
    print("server CPU per request (less moved by the machine's other load), as speed ratios")
    print(f"  {'untraced (before each window)':35} {cpu_before * 1e6:8.1f} us")
    for label, index in (("during the window and its writing", 6), ("after the window", 7)):
        cost = median([r[index] for r in rounds])
        print(f"  {label:35} {cost * 1e6:8.1f} us  ratio {cpu_before / cost:.3f}")
    print(f"  {'under varbo trace':35} {trace_cpu * 1e6:8.1f} us  ratio "
          f"{cpu_before / trace_cpu:.3f}")
    for key, label in (("window open", "varbo attach to the window open"),
                       ("first call recorded", "varbo attach to the first recorded call"),
                       ("folder complete", "the window's end to its folder complete")):
        print(f"time from {label:40} {median([r[3][key] for r in rounds]):.3f} s")


if __name__ == "__main__":
    main(sys.argv[1:])
