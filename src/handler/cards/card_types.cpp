// The built-in card types, one row each. Adding a type is one row here and
// its template file templates/cards/<name>.html.
#include "handler/cards/card_type.h"

#include <algorithm>
#include <vector>

namespace quorvin::handler {

namespace {

// Builds the table from designated initializers. Members left out keep their defaults, so a type
// without headline or sample gets an empty headline and no sample. Each schema is written as
// {required names, nested map}; for example, bar-list requires items, and every object in items
// must carry name, pct and color.
std::vector<CardType> makeCardTypes() {
  // Sample positions run 0 through 7, each used once: metric, progress, weather, quote, map,
  // stream, embed, clock. A new sample must take 8, or the others must be renumbered. Clock's
  // Required list is empty, so any data object passes its schema. admin-chart and line-chart
  // require arrays with no Nested entry, so their items are not checked per object.
  std::vector<CardType> types = {
      {
          .name = "admin-bar-list",
          .label = "Admin Bar List (horizontal bars)",
          .schema = {{"items", "total"}, {{"items", {"name", "value"}}}},
          .defaultData = R"json({
  "items": [
    {"name": "Item", "value": 1}
  ],
  "total": 1
})json",
      },
      {
          .name = "admin-chart",
          .label = "Admin Chart (sparkline bars)",
          .schema = {{"items", "label"}, {}},
          .defaultData = R"json({
  "items": [],
  "label": "Chart Label"
})json",
      },
      {
          .name = "admin-metric",
          .label = "Admin Metric (KPI number)",
          .schema = {{"value", "label"}, {}},
          .defaultData = R"json({
  "value": "0",
  "label": "Label",
  "sub": "Subtitle"
})json",
          .headline = "value",
      },
      {
          .name = "bar-list",
          .label = "Bar List (horizontal bars)",
          .schema = {{"items"}, {{"items", {"name", "pct", "color"}}}},
          .defaultData = R"json({
  "label": "Geography",
  "items": [
    {"name": "US East", "pct": 42, "color": "#38bdf8"},
    {"name": "EU West", "pct": 31, "color": "#818cf8"},
    {"name": "APAC", "pct": 18, "color": "#34d399"},
    {"name": "LATAM", "pct": 9, "color": "#f472b6"}
  ]
})json",
      },
      {
          .name = "calendar",
          .label = "Calendar (date-block events)",
          .schema = {{"events"}, {{"events", {"month_short", "day", "title", "time"}}}},
          .defaultData = R"json({
  "events": [
    {"month_short": "AUG", "day": "12", "title": "Sprint review", "time": "10:00"},
    {"month_short": "AUG", "day": "14", "title": "Deploy v2.3", "time": "14:00"},
    {"month_short": "AUG", "day": "15", "title": "Retro", "time": "16:00"}
  ]
})json",
      },
      {
          .name = "clock",
          .label = "Clock (timezone + optional seconds)",
          .schema = {{}, {}},
          .defaultData = R"json({
  "timezone": "UTC",
  "show_seconds": false,
  "label": "Server Time"
})json",
          .sample = CardTypeSample{7, "Server Time", R"({"timezone":"UTC","show_seconds":false,"label":"Server Time"})",
                                   "1x1"},
      },
      {
          .name = "embed",
          .label = "Embed (YouTube, Vimeo, video, iframe)",
          .schema = {{"url"}, {}},
          .defaultData = R"json({
  "url": "https://www.youtube.com/watch?v=aqz-KE-bpKQ",
  "autoplay": true,
  "muted": true,
  "controls": true
})json",
          // The live page of Euronews' English channel; the embed card turns a
          // channel's /live address into the channel's current live stream.
          .sample = CardTypeSample{
              6, "Euronews Live",
              R"({"url":"https://www.youtube.com/channel/UCSrZ3UV4jOidv8ppoVuvW9Q/live","autoplay":true,"muted":true,"controls":true})",
              "2x2"},
      },
      {
          .name = "event-list",
          .label = "Event List (activity rows)",
          .schema = {{"label", "items"}, {{"items", {"color", "text", "time"}}}},
          .defaultData = R"json({
  "label": "Activity",
  "items": [
    {"color": "#38bdf8", "text": "Deployment completed", "time": "2m ago"},
    {"color": "#818cf8", "text": "User signed up", "time": "15m ago"},
    {"color": "#34d399", "text": "Backup finished", "time": "1h ago"}
  ],
  "badge": 3
})json",
      },
      {
          .name = "line-chart",
          .label = "Line Chart (Chart.js line)",
          .schema = {{"labels", "datasets"}, {}},
          .defaultData = R"json({
  "label": "Total Revenue",
  "value": "$12,540",
  "change": "+8.2%",
  "labels": ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"],
  "datasets": [
    {"label": "Revenue", "data": [8200, 9200, 8900, 10200, 11540, 9800, 11200], "borderColor": "#10b981", "backgroundColor": "rgba(16, 185, 129, 0.15)"}
  ]
})json",
          .headline = "value",
      },
      {
          .name = "map",
          .label = "Map (interactive map with markers)",
          .schema = {{"lat", "lng"}, {}},
          .defaultData = R"json({
  "lat": 37.7749,
  "lng": -122.4194,
  "zoom": 13,
  "markers": [
    {"lat": 37.7749, "lng": -122.4194, "label": "HQ", "color": "#38bdf8"},
    {"lat": 37.7849, "lng": -122.4094, "label": "Office", "color": "#34d399"}
  ]
})json",
          .sample = CardTypeSample{4, "Location",
                                   R"({"lat":37.7749,"lng":-122.4194,"zoom":13,"markers":[)"
                                   R"({"lat":37.7749,"lng":-122.4194,"label":"HQ","color":"#38bdf8"},)"
                                   R"({"lat":37.7849,"lng":-122.4094,"label":"Office","color":"#34d399"}]})",
                                   "2x2"},
      },
      {
          .name = "metric",
          .label = "Metric (number + sparkline)",
          .schema = {{"label", "value"}, {}},
          .defaultData = R"json({
  "label": "Active Users",
  "value": "4,210",
  "change": "+5.1%",
  "change_color": "emerald",
  "sparkline": [120, 132, 128, 140, 145, 138, 150]
})json",
          .headline = "value",
          .sample = CardTypeSample{
              0, "CPU Usage",
              R"({"label":"CPU Usage","value":"42%","status":"Stable","bars":[{"h":8,"a":0.4},{"h":12,"a":0.6},)"
              R"({"h":16,"a":0.8},{"h":10,"a":0.5},{"h":14,"a":0.7}]})",
              "1x1"},
      },
      {
          .name = "progress",
          .label = "Progress (used / total)",
          .schema = {{"label"}, {}},
          .defaultData = R"json({
  "label": "Memory",
  "used": "28.5",
  "total": "32",
  "unit": "GB",
  "pct": 89.1
})json",
          .headline = "pct",
          .sample = CardTypeSample{1, "Memory", R"({"label":"Memory","used":"14.2","total":"32","unit":"GB","pct":44})",
                                   "1x1"},
      },
      {
          .name = "quote",
          .label = "Quote (text + author)",
          .schema = {{"text", "author"}, {}},
          .defaultData = R"json({
  "text": "Simplicity is the ultimate sophistication.",
  "author": "Leonardo da Vinci"
})json",
          .sample = CardTypeSample{
              3, "Daily Quote",
              R"({"text":"Simplicity is the ultimate sophistication.","author":"Leonardo da Vinci"})", "2x1"},
      },
      {
          .name = "status",
          .label = "Status (colored indicators)",
          .schema = {{"label", "items"}, {{"items", {"name", "value", "color"}}}},
          .defaultData = R"json({
  "label": "Server Status",
  "items": [
    {"name": "Healthy", "value": 8, "color": "emerald"},
    {"name": "Warning", "value": 2, "color": "amber"},
    {"name": "Critical", "value": 1, "color": "rose"}
  ]
})json",
      },
      {
          .name = "stream",
          .label = "Stream (HLS live video)",
          .schema = {{"url"}, {}},
          .defaultData = R"json({
  "url": "https://test-streams.mux.dev/x36xhzz/x36xhzz.m3u8",
  "poster": "",
  "muted": true,
  "autoplay": true,
  "controls": true
})json",
          .sample = CardTypeSample{
              5, "Live Stream",
              R"({"url":"https://test-streams.mux.dev/x36xhzz/x36xhzz.m3u8","muted":true,"autoplay":true,"controls":true})",
              "2x2"},
      },
      {
          .name = "weather",
          .label = "Weather (temp + condition)",
          .schema = {{"temp", "condition", "high", "low"}, {}},
          .defaultData = R"json({
  "temp": 22,
  "condition": "partly cloudy",
  "high": 26,
  "low": 18
})json",
          .headline = "temp",
          .sample = CardTypeSample{2, "Weather", R"({"temp":24,"condition":"Partly Cloudy","high":28,"low":19})", "1x1"},
      },
  };
  // Lists and lookups rely on byte order, whatever order the rows are in.
  std::sort(types.begin(), types.end(), [](const CardType& a, const CardType& b) { return a.name < b.name; });
  // The comparison is bytewise on string_view, so the three "admin-" names come first and, for
  // example, "bar-list" precedes "calendar" because 'b' < 'c'. findCardType depends on this order.
  return types;
}

}  // namespace

// Gives a view over one table for the whole process; the span stays valid for the program's
// lifetime because it points into a function-local static.
std::span<const CardType> cardTypes() {
  // The language runs this initialisation once, on the first call, even when threads call
  // concurrently; every later call returns the same vector.
  static const std::vector<CardType> types = makeCardTypes();
  return types;
}

// Binary search over the sorted table, using the same < on names that makeCardTypes sorted with.
const CardType* findCardType(std::string_view name) {
  // Going through cardTypes builds the table before the first lookup.
  std::span<const CardType> types = cardTypes();
  // Finds the first type whose name is not less than the query. For example, "map" lands on map
  // itself, while "mapx" lands on metric.
  auto it = std::lower_bound(types.begin(), types.end(), name,
                             [](const CardType& t, std::string_view n) { return t.name < n; });
  // The equality check tells a hit from an insertion point: end() or a different name means the
  // type is unknown. A hit points into the static table, so it stays valid.
  return it != types.end() && it->name == name ? &*it : nullptr;
}

}  // namespace quorvin::handler
