#include "handler/register/register_samples.h"

#include <array>

namespace quorvin::handler {

namespace {

constexpr std::array<SampleCard, 8> kSampleCards{{
    {"metric", "CPU Usage",
     R"({"label":"CPU Usage","value":"42%","status":"Stable","bars":[{"h":8,"a":0.4},{"h":12,"a":0.6},)"
     R"({"h":16,"a":0.8},{"h":10,"a":0.5},{"h":14,"a":0.7}]})",
     "1x1"},
    {"progress", "Memory", R"({"label":"Memory","used":"14.2","total":"32","unit":"GB","pct":44})", "1x1"},
    {"weather", "Weather", R"({"temp":24,"condition":"Partly Cloudy","high":28,"low":19})", "1x1"},
    {"quote", "Daily Quote",
     R"({"text":"Simplicity is the ultimate sophistication.","author":"Leonardo da Vinci"})", "2x1"},
    {"map", "Location",
     R"({"lat":37.7749,"lng":-122.4194,"zoom":13,"markers":[)"
     R"({"lat":37.7749,"lng":-122.4194,"label":"HQ","color":"#38bdf8"},)"
     R"({"lat":37.7849,"lng":-122.4094,"label":"Office","color":"#34d399"}]})",
     "2x2"},
    {"stream", "Live Stream",
     R"({"url":"https://test-streams.mux.dev/x36xhzz/x36xhzz.m3u8","muted":true,"autoplay":true,"controls":true})",
     "2x2"},
    // The live page of Euronews' English channel; the embed card turns a
    // channel's /live address into the channel's current live stream.
    {"embed", "Euronews Live",
     R"({"url":"https://www.youtube.com/channel/UCSrZ3UV4jOidv8ppoVuvW9Q/live","autoplay":true,"muted":true,"controls":true})",
     "2x2"},
    {"clock", "Server Time", R"({"timezone":"UTC","show_seconds":false,"label":"Server Time"})", "1x1"},
}};

}  // namespace

std::span<const SampleCard> sampleCards() { return kSampleCards; }

}  // namespace quorvin::handler
