#!/usr/bin/env python3
"""Requests per second and p99 of the hot paths, side by side with yardsticks.

Starts build/quorvin on a free loopback port with a fresh data directory,
creates an account, a dashboard and cards through the API, and runs wrk
(1 thread, 32 keep-alive connections, 8 s) against:

  GET /c/{ns}/{id} with the entry cached   against nginx serving the same file
  GET /api/{ns}/dashboards                 against the same nginx figure
  PUT /api/{ns}/cards/{id}                 against a plain durable SQLite loop
                                           (build/sqlite_update_loop, same disk)
  GET of an unknown path (404)

and prints one table. Absolute figures move from run to run on a shared
machine; the ratios of one run are what to compare. Installs wrk and
nginx-light from Debian when missing (needs root for that).

    python3 bench/hot_paths.py [SECONDS]     # from the project root; make bench
"""
import json, os, re, shutil, socket, subprocess, sys, tempfile, time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BUILD", os.path.join(ROOT, "build"))
BINARY = os.path.join(BUILD, "quorvin")
LOOP = os.path.join(BUILD, "sqlite_update_loop")
NGINX = "/usr/sbin/nginx"
CONNECTIONS = 32


def ensure_tools():
    missing = [p for p, b in (("wrk", shutil.which("wrk")), ("nginx-light", os.path.exists(NGINX) or None))
               if not b]
    if not missing:
        return
    print("installing " + " ".join(missing), file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "install", "-y", "--no-install-recommends"] + missing, check=True,
                   env=env, stdout=subprocess.DEVNULL)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port):
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def request(port, method, path, body=b"", headers=""):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"{method} {path} HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n{headers}"
              f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
    data = b""
    while chunk := s.recv(65536):
        data += chunk
    s.close()
    head, _, payload = data.partition(b"\r\n\r\n")
    return int(head.split()[1]), head.decode(errors="replace"), payload


def sign_up(port):
    form = b"email=bench%40example.com&name=Bench&use_type=personal&terms=on"
    status, _, page = request(port, "POST", "/register", form,
                              "Content-Type: application/x-www-form-urlencoded\r\n")
    ns = re.search(rb'href="/d/([A-Za-z0-9]{12})/1"', page)
    key = re.search(rb">([A-Za-z0-9]{32})</code>", page)
    if status != 200 or not ns or not key:
        raise RuntimeError(f"sign-up failed: {status} {page[:300]!r}")
    return ns.group(1).decode(), key.group(1).decode()


def api(port, method, path, key, obj=None):
    body = json.dumps(obj).encode() if obj is not None else b""
    status, _, payload = request(port, method, path, body,
                                 f"X-API-Key: {key}\r\nContent-Type: application/json\r\n")
    if status >= 300:
        raise RuntimeError(f"{method} {path}: {status} {payload[:200]!r}")
    return json.loads(payload) if payload else None


def parse_wrk(out):
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"\s99%\s+([\d.]+)(us|ms|s)\b", out)
    p99 = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    return rps, p99, int(bad.group(1)) if bad else 0, errors.group(1) if errors else ""


def wrk(port, path, seconds, script=None):
    cmd = ["wrk", "-t1", f"-c{CONNECTIONS}", f"-d{seconds}s", "--latency"]
    if script:
        cmd += ["-s", script]
    cmd.append(f"http://127.0.0.1:{port}{path}")
    return parse_wrk(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)


def start_nginx(work, root, port):
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""worker_processes auto;
daemon off;
pid {work}/nginx.pid;
error_log {work}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {work}/nginx-tmp;
  proxy_temp_path {work}/nginx-tmp;
  fastcgi_temp_path {work}/nginx-tmp;
  uwsgi_temp_path {work}/nginx-tmp;
  scgi_temp_path {work}/nginx-tmp;
  default_type text/html;
  server {{ listen 127.0.0.1:{port}; root {root}; }}
}}
""")
    proc = subprocess.Popen([NGINX, "-c", conf, "-p", work], stderr=subprocess.DEVNULL)
    wait_port(port)
    return proc


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    ensure_tools()
    for path in (BINARY, LOOP):
        if not os.path.exists(path):
            print(f"missing {path}: build first (make build)", file=sys.stderr)
            return 1
    work = tempfile.mkdtemp(prefix="quorvin-bench-", dir=os.environ.get("BENCH_DIR", ROOT))
    os.chmod(work, 0o755)  # nginx workers run as an unprivileged user
    os.makedirs(os.path.join(work, "nginx-tmp"))
    port, nginx_port = free_port(), free_port()
    env = dict(os.environ, QUORVIN_LISTEN=f"127.0.0.1:{port}", QUORVIN_DATA_DIR=work + "/data",
               QUORVIN_CACHE_DIR=work + "/cache", QUORVIN_NO_RATE_LIMIT="1")
    server = subprocess.Popen([BINARY], cwd=ROOT, env=env, stderr=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL)
    nginx = None
    rows = {}
    try:
        wait_port(port)
        ns, key = sign_up(port)
        dash = api(port, "POST", f"/api/{ns}/dashboards", key, {"name": "Bench"})
        card = None
        for i in range(4):
            card = api(port, "POST", f"/api/{ns}/cards", key,
                       {"type": "metric", "title": f"Metric {i}", "dashboard_id": dash["id"],
                        "data_json": {"label": "Latency", "value": i}})
        card_path = f"/c/{ns}/{card['id']}"
        status, head, _ = request(port, "GET", card_path)
        status, head, _ = request(port, "GET", card_path)
        if status != 200 or "X-Cache: HIT" not in head:
            raise RuntimeError(f"card page not cached: {status} {head}")
        www = os.path.join(work, "www")
        os.makedirs(www)
        shutil.copy(os.path.join(work, "cache", ns, f"{card['id']}.html"), os.path.join(www, "card.html"))
        nginx = start_nginx(work, www, nginx_port)

        # Every update carries new values: an UPDATE that changes nothing
        # writes no page and needs no sync, which would flatter the figure.
        lua = os.path.join(work, "put.lua")
        with open(lua, "w") as f:
            f.write(f'local key = "{key}"\n' + """
local n = 0
request = function()
  n = n + 1
  local body = string.format('{"title":"Bench %d","data_json":{"label":"Latency","value":%d}}', n, n)
  return wrk.format("PUT", nil, {["X-API-Key"] = key, ["Content-Type"] = "application/json"}, body)
end
""")

        rows["nginx"] = wrk(nginx_port, "/card.html", seconds)
        rows["card"] = wrk(port, card_path, seconds)
        rows["dashboards"] = wrk(port, f"/api/{ns}/dashboards", seconds)
        rows["put"] = wrk(port, f"/api/{ns}/cards/{card['id']}", seconds, lua)
        rows["404"] = wrk(port, "/no/such/path", seconds)
        loop = subprocess.run([LOOP, work, str(seconds)], check=True, capture_output=True, text=True)
        raw_rps, raw_p99 = map(float, loop.stdout.split())
        rows["raw"] = (raw_rps, raw_p99, 0, "")
        final = api(port, "GET", f"/api/{ns}/cards/{card['id']}", key)
        if not final.get("title", "").startswith("Bench "):
            raise RuntimeError(f"the updates did not land: {final}")
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait(timeout=10)
        server.terminate()
        server.wait(timeout=20)
        shutil.rmtree(work, ignore_errors=True)

    ngx, raw = rows["nginx"][0], rows["raw"][0]
    table = [
        ("nginx, same card file", rows["nginx"], "", ""),
        ("raw SQLite durable update loop", rows["raw"], "", ""),
        ("GET /c/{ns}/{id}, cache hit", rows["card"], f"{rows['card'][0] / ngx:.2f}x nginx", ">= 0.8x nginx"),
        ("GET /api/{ns}/dashboards", rows["dashboards"], f"{rows['dashboards'][0] / ngx:.2f}x nginx",
         ">= 0.6x nginx, p99 < 10 ms"),
        ("PUT /api/{ns}/cards/{id}", rows["put"], f"{rows['put'][0] / raw:.2f}x raw", ">= 1.0x raw"),
        ("404 of an unknown path", rows["404"], "", "keep"),
    ]
    print(f"wrk -t1 -c{CONNECTIONS} -d{seconds}s, {os.cpu_count()} cores")
    print(f"| {'Path':<32} | {'req/s':>8} | {'p99 ms':>7} | {'non-2xx':>7} | {'ratio':<13} | target")
    print(f"|{'-' * 34}|{'-' * 10}|{'-' * 9}|{'-' * 9}|{'-' * 15}|{'-' * 28}")
    for name, (rps, p99, bad, errors), ratio, target in table:
        note = f"  socket errors: {errors}" if errors else ""
        print(f"| {name:<32} | {rps:>8,.0f} | {p99:>7.2f} | {bad:>7} | {ratio:<13} | {target}{note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
