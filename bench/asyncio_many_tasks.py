"""Many short-lived asyncio tasks, in one of two ways:

    python asyncio_many_tasks.py gather N   # N tiny tasks gathered at once
    python asyncio_many_tasks.py serve N    # an echo server answers N clients
                                            # one line each, then serves on
                                            # until SIGINT

Each prints `ended TIME` (time.monotonic(), the system's monotonic clock)
when its own work is over, so that whoever runs it can time what follows:
the end of the run under a tracer."""
import asyncio
import sys
import time


async def leaf(i):
    await asyncio.sleep(0)
    return i * 2


async def work(i):
    return await leaf(i) + 1


async def gather(n):
    await asyncio.gather(*(work(i) for i in range(n)))


async def handle(reader, writer):
    writer.write(await reader.readline())
    await writer.drain()
    writer.close()


async def client(port):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(b"hello\n")
    await writer.drain()
    await reader.readline()
    writer.close()
    await writer.wait_closed()


async def serve(n):
    server = await asyncio.start_server(handle, "127.0.0.1", 0, backlog=4096)
    port = server.sockets[0].getsockname()[1]
    async with server:
        for start in range(0, n, 500):
            await asyncio.gather(*(client(port) for _ in range(start, min(n, start + 500))))
        print("ready", flush=True)
        try:
            await server.serve_forever()
        finally:
            print(f"ended {time.monotonic()!r}", flush=True)


def main(how, n):
    try:
        asyncio.run(gather(n) if how == "gather" else serve(n))
    finally:
        if how == "gather":
            print(f"ended {time.monotonic()!r}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
