#!/usr/bin/env python3
"""What feeding costs a feeder: one card update against a batch of 100, over HTTP.

Starts build/quorvin on a free loopback port with a fresh data directory on
disk, creates an account and 100 metric cards through the API, then runs wrk
with one keep-alive connection (one request at a time, so 1 / rate is the
cost of one request as its sender sees it) for:

  PUT /api/{ns}/cards/{id}   one card, a new number each time (history kept)
  POST /api/{ns}/batch       the 100 cards, a new number each time

Every request carries new values: an update that changes nothing writes no
page and needs no sync, which would flatter the figures. build/bench_feed
measures the same inside the process (the handler alone, without HTTP, key
lookup and change events). Installs wrk from Debian when missing.

    python3 bench/feed_http.py [SECONDS]     # from the project root
"""
import os, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hot_paths as hp  # noqa: E402

BATCH = 100


def rate(port, path, seconds, script):
    out = subprocess.run(["wrk", "-t1", "-c1", f"-d{seconds}s", "--latency", "-s", script,
                          f"http://127.0.0.1:{port}{path}"], check=True, capture_output=True, text=True).stdout
    rps, p99, bad, errors = hp.parse_wrk(out)
    if bad or errors:
        raise RuntimeError(f"{path}: {bad} non-2xx answers, socket errors {errors!r}")
    return rps, p99


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    hp.ensure_tools()
    if not os.path.exists(hp.BINARY):
        print(f"missing {hp.BINARY}: build first (make build)", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="quorvin-feed-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    port = hp.free_port()
    env = dict(os.environ, QUORVIN_LISTEN=f"127.0.0.1:{port}", QUORVIN_DATA_DIR=work + "/data",
               QUORVIN_CACHE_DIR=work + "/cache", QUORVIN_NO_RATE_LIMIT="1")
    server = subprocess.Popen([hp.BINARY], cwd=hp.ROOT, env=env, stderr=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL)
    try:
        hp.wait_port(port)
        ns, key = hp.sign_up(port)
        ids = [hp.api(port, "POST", f"/api/{ns}/cards", key,
                      {"type": "metric", "title": "Load", "data_json": {"label": "Load", "value": "0%"}})["id"]
               for _ in range(BATCH)]
        head = f'local key = "{key}"\nlocal ns = "{ns}"\nlocal ids = {{{",".join(map(str, ids))}}}\n' + """
local n = 0
local headers = {["X-API-Key"] = key, ["Content-Type"] = "application/json"}
local function data()
  n = n + 1
  return string.format('{"label":"Load","value":"%d%%","change":"+1%%","sparkline":[1,2,3,4,5,6,7]}', n)
end
"""
        single = os.path.join(work, "single.lua")
        with open(single, "w") as f:
            f.write(head + """
request = function()
  local id = ids[n % #ids + 1]
  local body = '{"title":"Load","data_json":' .. data() .. '}'
  return wrk.format("PUT", "/api/" .. ns .. "/cards/" .. id, headers, body)
end
""")
        batch = os.path.join(work, "batch.lua")
        with open(batch, "w") as f:
            f.write(head + """
request = function()
  local items = {}
  for i, id in ipairs(ids) do items[i] = '{"id":' .. id .. ',"data_json":' .. data() .. '}' end
  return wrk.format("POST", "/api/" .. ns .. "/batch", headers, '{"updates":[' .. table.concat(items, ",") .. ']}')
end
""")
        rate(port, f"/api/{ns}/cards/{ids[0]}", 1, single)  # warm up
        one, one_p99 = rate(port, f"/api/{ns}/cards/{ids[0]}", seconds, single)
        many, many_p99 = rate(port, f"/api/{ns}/batch", seconds, batch)
        history = hp.api(port, "GET", f"/api/{ns}/history/{ids[0]}", key)
        if len(history["points"]) < 3:
            raise RuntimeError(f"the updates recorded no history: {history}")
    finally:
        server.terminate()
        server.wait(timeout=20)
        subprocess.run(["rm", "-rf", work])

    single_us, batch_us = 1e6 / one, 1e6 / many
    print(f"wrk -t1 -c1 -d{seconds}s, one request at a time, data on {os.path.dirname(work)}")
    print(f"single update   {single_us:9.1f} us per request  (p99 {one_p99:.2f} ms)")
    print(f"batch of {BATCH}    {batch_us:9.1f} us per request  (p99 {many_p99:.2f} ms)")
    print(f"batch / single  {batch_us / single_us:9.2f} x  (target <= 3)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
