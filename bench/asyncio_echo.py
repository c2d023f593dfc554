"""An asyncio echo server on 127.0.0.1 and its clients, in one process: 200
clients each send a few lines and read them back, a pipeline sleeps 1 s in
all across its awaits, and one coroutine burns CPU between awaits.

    python asyncio_echo.py [CLIENTS] [ROUND_TRIPS]"""
import asyncio
import sys


async def handle(reader, writer):
    while line := await reader.readline():
        writer.write(line)
        await writer.drain()
    writer.close()
    await writer.wait_closed()


async def client(port, trips):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    for i in range(trips):
        writer.write(f"line {i}\n".encode())
        await writer.drain()
        await reader.readline()
    writer.close()
    await writer.wait_closed()


async def stage(seconds):
    await asyncio.sleep(seconds)


async def slow_pipeline():
    for _ in range(10):
        await stage(0.1)


def crunch(n):
    return sum(i * i for i in range(n))


async def busy():
    for _ in range(20):
        crunch(20_000)
        await asyncio.sleep(0)


async def main(clients, trips):
    server = await asyncio.start_server(handle, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    async with server:
        await asyncio.gather(slow_pipeline(), busy(),
                             *(client(port, trips) for _ in range(clients)))


if __name__ == "__main__":
    clients = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    trips = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    asyncio.run(main(clients, trips))
