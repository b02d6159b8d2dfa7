#!/usr/bin/env bash
# A feeder as the documentation describes it, driving every feeding feature
# against a running server: batch updates, a merge patch, a write guarded by
# If-Match (and a late one refused), value history and stale cards.
#   BASE=http://localhost:8080 NS=<namespace> KEY=<API key> bash bench/feeder.sh
set -euo pipefail
: "${BASE:=http://localhost:8080}" "${NS:?namespace}" "${KEY:?API key}"
api() { curl -sS -H "X-API-Key: $KEY" "$@"; echo; }
patch() { api -X PATCH -H "Content-Type: application/merge-patch+json" "$@"; }

cpu=$(api -X POST "$BASE/api/$NS/cards" -d '{"type": "metric", "title": "CPU", "dashboard_id": 1,
  "data_json": {"label": "CPU", "value": "40%", "change_since": "1h", "expected_interval": 5}}' | sed -n 's/^{"id":\([0-9]*\).*/\1/p')
mem=$(api -X POST "$BASE/api/$NS/cards" -d '{"type": "progress", "title": "Memory",
  "data_json": {"label": "Memory", "pct": 50}}' | sed -n 's/^{"id":\([0-9]*\).*/\1/p')
echo "cards $cpu and $mem"

echo "== batch of two updates"
api -X POST "$BASE/api/$NS/batch" -d "{\"updates\": [
  {\"id\": $cpu, \"data_json\": {\"label\": \"CPU\", \"value\": \"57%\", \"change_since\": \"1h\", \"expected_interval\": 5}},
  {\"id\": $mem, \"data_json\": {\"label\": \"Memory\", \"pct\": 61}, \"title\": \"RAM\"}]}"
echo "== a batch with one bad item changes nothing"
api -X POST "$BASE/api/$NS/batch" -d "{\"updates\": [
  {\"id\": $cpu, \"data_json\": {\"label\": \"CPU\", \"value\": \"1%\"}}, {\"id\": $mem, \"data_json\": {\"pct\": 1}}]}"

echo "== merge patch"
patch "$BASE/api/$NS/cards/$cpu" -d '{"value": "97%"}'

echo "== If-Match: the first write passes, the late one gets 412"
ETAG=$(curl -s -D - -o /dev/null "$BASE/api/$NS/cards/$cpu" | tr -d '\r' | sed -n 's/^ETag: //Ip')
patch "$BASE/api/$NS/cards/$cpu" -H "If-Match: $ETAG" -d '{"value": "98%"}'
patch -w '%{http_code}\n' "$BASE/api/$NS/cards/$cpu" -H "If-Match: $ETAG" -d '{"value": "12%"}'

echo "== history"
api "$BASE/api/$NS/history/$cpu"
echo "== stale cards after 6 s without data"
sleep 6
api "$BASE/api/$NS/stale-cards"
