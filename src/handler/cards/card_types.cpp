// The built-in card type tables: schema, label and default data per type.
#include "handler/cards/validator.h"

namespace quorvin::handler {

const CardTypeTable<CardSchema>& cardSchemas() {
  static const CardTypeTable<CardSchema> schemas = {
      {"admin-bar-list", {{"items", "total"}, {{"items", {"name", "value"}}}}},
      {"admin-chart", {{"items", "label"}, {}}},
      {"admin-metric", {{"value", "label"}, {}}},
      {"bar-list", {{"items"}, {{"items", {"name", "pct", "color"}}}}},
      {"calendar", {{"events"}, {{"events", {"month_short", "day", "title", "time"}}}}},
      {"clock", {{}, {}}},
      {"embed", {{"url"}, {}}},
      {"event-list", {{"label", "items"}, {{"items", {"color", "text", "time"}}}}},
      {"line-chart", {{"labels", "datasets"}, {}}},
      {"map", {{"lat", "lng"}, {}}},
      {"metric", {{"label", "value"}, {}}},
      {"progress", {{"label"}, {}}},
      {"quote", {{"text", "author"}, {}}},
      {"status", {{"label", "items"}, {{"items", {"name", "value", "color"}}}}},
      {"stream", {{"url"}, {}}},
      {"weather", {{"temp", "condition", "high", "low"}, {}}},
  };
  return schemas;
}

const CardTypeTable<std::string>& cardTypeLabels() {
  static const CardTypeTable<std::string> labels = {
      {"admin-bar-list", "Admin Bar List (horizontal bars)"},
      {"admin-chart", "Admin Chart (sparkline bars)"},
      {"admin-metric", "Admin Metric (KPI number)"},
      {"bar-list", "Bar List (horizontal bars)"},
      {"calendar", "Calendar (date-block events)"},
      {"clock", "Clock (timezone + optional seconds)"},
      {"embed", "Embed (YouTube, Vimeo, video, iframe)"},
      {"event-list", "Event List (activity rows)"},
      {"line-chart", "Line Chart (Chart.js line)"},
      {"map", "Map (interactive map with markers)"},
      {"metric", "Metric (number + sparkline)"},
      {"progress", "Progress (used / total)"},
      {"quote", "Quote (text + author)"},
      {"status", "Status (colored indicators)"},
      {"stream", "Stream (HLS live video)"},
      {"weather", "Weather (temp + condition)"},
  };
  return labels;
}

// Defaults are pretty-printed: one top-level member per line indented by two
// spaces, one object of an array of objects per line indented by four.
const CardTypeTable<std::string>& cardTypeDefaultData() {
  static const CardTypeTable<std::string> defaults = {
      {"admin-bar-list", R"json({
  "items": [
    {"name": "Item", "value": 1}
  ],
  "total": 1
})json"},
      {"admin-chart", R"json({
  "items": [],
  "label": "Chart Label"
})json"},
      {"admin-metric", R"json({
  "value": "0",
  "label": "Label",
  "sub": "Subtitle"
})json"},
      {"bar-list", R"json({
  "label": "Geography",
  "items": [
    {"name": "US East", "pct": 42, "color": "#38bdf8"},
    {"name": "EU West", "pct": 31, "color": "#818cf8"},
    {"name": "APAC", "pct": 18, "color": "#34d399"},
    {"name": "LATAM", "pct": 9, "color": "#f472b6"}
  ]
})json"},
      {"calendar", R"json({
  "events": [
    {"month_short": "AUG", "day": "12", "title": "Sprint review", "time": "10:00"},
    {"month_short": "AUG", "day": "14", "title": "Deploy v2.3", "time": "14:00"},
    {"month_short": "AUG", "day": "15", "title": "Retro", "time": "16:00"}
  ]
})json"},
      {"clock", R"json({
  "timezone": "UTC",
  "show_seconds": false,
  "label": "Server Time"
})json"},
      {"embed", R"json({
  "url": "https://www.youtube.com/watch?v=aqz-KE-bpKQ",
  "autoplay": true,
  "muted": true,
  "controls": true
})json"},
      {"event-list", R"json({
  "label": "Activity",
  "items": [
    {"color": "#38bdf8", "text": "Deployment completed", "time": "2m ago"},
    {"color": "#818cf8", "text": "User signed up", "time": "15m ago"},
    {"color": "#34d399", "text": "Backup finished", "time": "1h ago"}
  ],
  "badge": 3
})json"},
      {"line-chart", R"json({
  "label": "Total Revenue",
  "value": "$12,540",
  "change": "+8.2%",
  "labels": ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"],
  "datasets": [
    {"label": "Revenue", "data": [8200, 9200, 8900, 10200, 11540, 9800, 11200], "borderColor": "#10b981", "backgroundColor": "rgba(16, 185, 129, 0.15)"}
  ]
})json"},
      {"map", R"json({
  "lat": 37.7749,
  "lng": -122.4194,
  "zoom": 13,
  "markers": [
    {"lat": 37.7749, "lng": -122.4194, "label": "HQ", "color": "#38bdf8"},
    {"lat": 37.7849, "lng": -122.4094, "label": "Office", "color": "#34d399"}
  ]
})json"},
      {"metric", R"json({
  "label": "Active Users",
  "value": "4,210",
  "change": "+5.1%",
  "change_color": "emerald",
  "sparkline": [120, 132, 128, 140, 145, 138, 150]
})json"},
      {"progress", R"json({
  "label": "Memory",
  "used": "28.5",
  "total": "32",
  "unit": "GB",
  "pct": 89.1
})json"},
      {"quote", R"json({
  "text": "Simplicity is the ultimate sophistication.",
  "author": "Leonardo da Vinci"
})json"},
      {"status", R"json({
  "label": "Server Status",
  "items": [
    {"name": "Healthy", "value": 8, "color": "emerald"},
    {"name": "Warning", "value": 2, "color": "amber"},
    {"name": "Critical", "value": 1, "color": "rose"}
  ]
})json"},
      {"stream", R"json({
  "url": "https://test-streams.mux.dev/x36xhzz/x36xhzz.m3u8",
  "poster": "",
  "muted": true,
  "autoplay": true,
  "controls": true
})json"},
      {"weather", R"json({
  "temp": 22,
  "condition": "partly cloudy",
  "high": 26,
  "low": 18
})json"},
  };
  return defaults;
}

}  // namespace quorvin::handler
