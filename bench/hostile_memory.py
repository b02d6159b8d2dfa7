#!/usr/bin/env python3
"""Peak resident memory of the server under hostile clients.

Starts build/quorvin on a free loopback port with a fresh data directory,
signs one account up, then runs each scenario against it and prints the
server's peak RSS during the scenario (the kernel's high-water mark, reset
before each one). Traffic goes to 127.0.0.1 only; every loop is bounded.

    python3 bench/hostile_memory.py            # from the project root
"""
import os, re, socket, subprocess, sys, tempfile, threading, time, urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BINARY = os.path.join(ROOT, "build", "quorvin")
MiB = 1 << 20


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def request(port, head, body=b"", timeout=900):
    """Sends one request (body streamed in pieces) and returns the status."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(head)
        for i in range(0, len(body), MiB):
            s.sendall(body[i:i + MiB])
        data = b""
        while b"\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        return int(data.split(b" ")[1]) if data.startswith(b"HTTP/") else 0
    except OSError:
        return 0
    finally:
        s.close()


def post(port, path, body, headers=""):
    head = (f"POST {path} HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n{headers}"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    return request(port, head, body)


def parallel(n, fn):
    results = [None] * n
    def run(i):
        results[i] = fn()
    threads = [threading.Thread(target=run, args=(i,)) for i in range(n)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def main():
    data = tempfile.mkdtemp(prefix="quorvin-mem-")
    port = free_port()
    env = dict(os.environ, QUORVIN_LISTEN=f"127.0.0.1:{port}", QUORVIN_DATA_DIR=data + "/data",
               QUORVIN_CACHE_DIR=data + "/cache", QUORVIN_NO_RATE_LIMIT="1")
    server = subprocess.Popen([BINARY], cwd=ROOT, env=env, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        form = b"email=bench%40example.com&name=Bench&use_type=personal&terms=on"
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"POST /register HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n"
                  b"Content-Type: application/x-www-form-urlencoded\r\n"
                  + f"Content-Length: {len(form)}\r\n\r\n".encode() + form)
        page = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            page += chunk
        m = re.search(rb'href="/d/([A-Za-z0-9]{12})/1"', page)
        if not m:
            print(page[:600]); return 1
        ns = m.group(1).decode()
        key = re.search(rb">([A-Za-z0-9]{32})</code>", page).group(1).decode()
        pid = server.pid
        print(f"idle after start and one sign-up: RSS {status_kib(pid, 'VmRSS') // 1024} MiB")

        def scenario(name, fn):
            reset_peak(pid)
            before = status_kib(pid, "VmRSS")
            t = time.time()
            statuses = fn()
            took = time.time() - t
            peak = status_kib(pid, "VmHWM")
            print(f"{name}: peak RSS {peak // 1024} MiB (before {before // 1024} MiB, "
                  f"{took:.1f} s, answers {sorted(set(statuses))})")

        big_session = b'{"api_key":"' + b"k" * (60 * MiB) + b'"}'
        scenario("3 parallel 60 MiB bodies to the session endpoint",
                 lambda: parallel(3, lambda: post(port, f"/api/{ns}/session", big_session)))

        key_header = f"X-API-Key: {key}\r\n"
        def cards(body):
            return lambda: parallel(8, lambda: post(port, f"/api/{ns}/cards", body, key_header))
        def card_of(items):
            return b'{"type":"clock","title":"x","data_json":{"pad":[' + items + b'0]}}'

        # The costliest shape per byte: an array of empty objects. 10 MiB of
        # them is refused once the value limit is passed...
        scenario("8 parallel 10 MiB card bodies of empty objects", cards(card_of(b"{}," * ((10 * MiB) // 3))))
        # ...just under it they are stored.
        scenario("8 parallel card bodies of 999,990 empty objects", cards(card_of(b"{}," * 999990)))
        # Card data of the largest size, mostly text.
        scenario("8 parallel 10 MiB card bodies of 100-byte strings",
                 cards(card_of((b'"' + b"s" * 98 + b'",') * ((10 * MiB) // 101))))

        def slow_headers():
            socks = []
            for _ in range(100):
                c = socket.create_connection(("127.0.0.1", port))
                c.sendall(b"GET / HTTP/1.1\r\nHost: bench\r\nX-Pad: " + b"a" * (1000 * 1000))
                socks.append(c)
            time.sleep(1)
            for c in socks:
                c.close()
            return [0]
        scenario("100 connections each holding an unfinished 1 MB header", slow_headers)
    finally:
        server.terminate()
        server.wait(timeout=20)


if __name__ == "__main__":
    sys.exit(main())
