#!/usr/bin/env python3
"""Resident memory of the server holding many idle keep-alive connections,
and the latency of other requests meanwhile.

Starts build/quorvin on a fresh data directory, caches one card page, then
opens N connections (default 50,000) from several loopback source addresses
(127.x.0.1, 127.x.1.1, ...; one address pair has too few ephemeral ports),
sends one request on each and reads its answer, so every connection is a
kept-alive one waiting for its next request. With all of them open it
prints the server's resident memory and the median and p99 of 500 card page
requests on a fresh connection.

    python3 bench/idle_connections.py [N]      # from the project root
"""
import os, resource, selectors, socket, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hot_paths as h  # noqa: E402

PER_ADDRESS = 20000


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def open_idle(port, n):
    # Source addresses 127.x.y.1 for an x.y of this run, so that ports still
    # in TIME_WAIT from an earlier run are not in the way.
    first_address = 1 + (os.getpid() % 200)
    conns = []
    for i in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((f"127.0.{first_address + i // PER_ADDRESS}.1", 0))
        try:
            s.connect(("127.0.0.1", port))
        except OSError as e:
            raise RuntimeError(f"connection {i + 1} of {n}: {e}") from None
        s.setblocking(False)
        conns.append(s)
    request = b"GET /no/such/path HTTP/1.1\r\nHost: bench\r\n\r\n"
    sel = selectors.DefaultSelector()
    for s in conns:
        s.send(request)
        sel.register(s, selectors.EVENT_READ)
    answered, deadline = 0, time.time() + 120
    while answered < n and time.time() < deadline:
        for key, _ in sel.select(timeout=1):
            data = key.fileobj.recv(65536)
            sel.unregister(key.fileobj)
            answered += 1 if data.startswith(b"HTTP/1.1 ") else 0
    return conns, answered


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 50000
    # Both this process and the server (which inherits the limit and raises
    # its soft limit to the hard one) need a descriptor per connection; root
    # may raise the hard limit too.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    try:
        want = max(hard, n + 1000)
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, want))
        hard = want
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < n + 100:
        print(f"open-file limit {hard} is below {n + 100}: run as root with a higher hard "
              f"limit, or pass a smaller N", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="quorvin-idle-")
    port = h.free_port()
    env = dict(os.environ, QUORVIN_LISTEN=f"127.0.0.1:{port}", QUORVIN_DATA_DIR=work + "/data",
               QUORVIN_CACHE_DIR=work + "/cache", QUORVIN_NO_RATE_LIMIT="1")
    server = subprocess.Popen([h.BINARY], cwd=h.ROOT, env=env, stderr=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL)
    conns = []
    try:
        h.wait_port(port)
        ns, _ = h.sign_up(port)
        h.request(port, "GET", f"/c/{ns}/1")
        before = rss_mib(server.pid)
        t = time.time()
        conns, answered = open_idle(port, n)
        took = time.time() - t
        time.sleep(1)
        held = rss_mib(server.pid)
        latencies = []
        for _ in range(500):
            t0 = time.perf_counter()
            status, head, _ = h.request(port, "GET", f"/c/{ns}/1")
            latencies.append((time.perf_counter() - t0) * 1000)
            if status != 200:
                raise RuntimeError(f"card page answered {status}")
        latencies.sort()
        print(f"{answered:,} of {n:,} idle keep-alive connections open ({took:.1f} s to open)")
        print(f"server RSS: {before:.0f} MiB before, {held:.0f} MiB with them open "
              f"({(held - before) * 1024 / max(answered, 1):.2f} KiB each); target < 250 MiB")
        print(f"card page meanwhile (500 requests, new connection each): median "
              f"{statistics.median(latencies):.2f} ms, p99 {latencies[494]:.2f} ms; target < 5 ms")
    finally:
        for s in conns:
            s.close()
        server.terminate()
        server.wait(timeout=30)
        subprocess.run(["rm", "-rf", work])
    return 0


if __name__ == "__main__":
    sys.exit(main())
