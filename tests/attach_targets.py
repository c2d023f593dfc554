"""Programs that `varbo attach` is tried on (tests/test_attach.py, bench/).

Each runs until killed, prints "ready" once it runs its loop, and answers a
request file: when REQUEST exists in its working directory it writes
STATE (JSON) with what it holds of varbo's (its threads, profile hooks, open
files) and removes the request."""

# What every program runs: the answer to the state request.
STATE_ANSWER = r'''
import json, os, sys, threading

def _hooks():
    monitoring = getattr(sys, "monitoring", None)
    tool = monitoring.get_tool(monitoring.PROFILER_ID) if monitoring else None
    return {"tool": tool, "profile": repr(sys.getprofile()),
            "threading_profile": repr(getattr(threading, "_profile_hook", None))}

def recorded_now():
    h = _hooks()
    return h["tool"] is not None or h["profile"] != "None"

def answer_state():
    if not os.path.exists("REQUEST"):
        return
    files = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            files.append(os.readlink(f"/proc/self/fd/{fd}"))
        except OSError:
            pass
    state = {"threads": sorted(t.name for t in threading.enumerate()),
             "tasks": len(os.listdir("/proc/self/task")), "files": files, **_hooks()}
    with open("STATE.new", "w") as f:
        json.dump(state, f)
    os.replace("STATE.new", "STATE")
    os.remove("REQUEST")
'''

# A loop of known calls: each work() makes ten leaf() calls.
BUSY_LOOP = STATE_ANSWER + r'''
import time

def leaf():
    return 1

def work():
    for _ in range(10):
        leaf()

print("ready", flush=True)
exit_when_recorded = os.environ.get("EXIT_WHEN_RECORDED")
seen = None
while True:
    work()
    answer_state()
    if exit_when_recorded and recorded_now():
        seen = seen or time.monotonic()
        if time.monotonic() - seen > 0.5:
            sys.exit(0)
    time.sleep(0.001)
'''

# Worker threads already running when the window opens.
THREAD_POOL = STATE_ANSWER + r'''
import time
from concurrent.futures import ThreadPoolExecutor

def square(n):
    return n * n

def job(n):
    return sum(square(k) for k in range(n))

pool = ThreadPoolExecutor(max_workers=3, thread_name_prefix="pool")
list(pool.map(job, [10] * 6))  # the workers are all started now
print("ready", flush=True)
while True:
    list(pool.map(job, [50] * 6))
    answer_state()
    time.sleep(0.002)
'''

# An asyncio HTTP server on loopback and a client of its own driving it.
ASYNCIO_SERVER = STATE_ANSWER + r'''
import asyncio

async def handle(reader, writer):
    await reader.readuntil(b"\r\n\r\n")
    body = b"hello"
    writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" + body)
    await writer.drain()
    writer.close()

async def client(port):
    while True:
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        writer.write(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        await reader.read()
        writer.close()
        answer_state()
        await asyncio.sleep(0.002)

async def main():
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    print("ready", flush=True)
    await client(port)

asyncio.run(main())
'''

# Handles SIGUSR2 itself (and says so on each delivery).
OWN_HANDLER = STATE_ANSWER + r'''
import signal, time

got = []

def mine(signum, frame):
    got.append(signum)  # printed by the loop: print() may be running already

signal.signal(signal.SIGUSR2, mine)
print("ready", flush=True)
while True:
    if got:
        got.clear()
        print("own handler", flush=True)
    answer_state()
    time.sleep(0.005)
'''

# A main thread blocked (no Python code runs on it) until WAKE exists, while
# a worker runs; then it loops as the others do.
BLOCKED_MAIN = STATE_ANSWER + r'''
import time

wake = threading.Event()

def worker():
    while not os.path.exists("WAKE"):
        time.sleep(0.01)
    wake.set()

threading.Thread(target=worker, daemon=True).start()
print("ready", flush=True)
wake.wait()
while True:
    answer_state()
    time.sleep(0.005)
'''

# The same loop, its main thread asleep nearly all the time: a signal comes
# while it is in the built-in time.sleep.
SLEEPY_LOOP = BUSY_LOOP.replace("time.sleep(0.001)", "time.sleep(0.05)")

PROGRAMS = {
    "busy_loop": BUSY_LOOP,
    "sleepy_loop": SLEEPY_LOOP,
    "thread_pool": THREAD_POOL,
    "asyncio_server": ASYNCIO_SERVER,
    "own_handler": OWN_HANDLER,
    "blocked_main": BLOCKED_MAIN,
}
