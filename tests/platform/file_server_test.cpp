/*
 * Runs the static file handler against a small tree on disk and checks its status codes, content
 * types, redirects, directory listings, conditional headers, byte ranges and path checks. Tree
 * writes the files once per test, and Tree::Get builds a GET request and passes it to
 * handler::ServeStatic with the tree as root. Each test builds its own Tree, so no state is shared
 * between tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "handler/pages/static_files.h"
#include "platform/http/file_server.h"
#include "testutil/temp_dir.h"

namespace quorvin::http {
namespace {

// Fixture tree: files with and without extensions, a subdirectory with an index page, a listing
// with a name that needs escaping plus an empty subdirectory, and a ten-byte file for ranges.
struct Tree {
  testutil::TempDir dir;
  Tree() {
    Write("app.js", "console.log(1)");
    Write("notes", "plain words");
    // The explicit length keeps the NUL bytes, so this file is three raw bytes and gives the type
    // check its binary case.
    Write("blob", std::string("\x00\x01\x02", 3));
    Write("page", "<!DOCTYPE html><p>x</p>");
    Write("docs/index.html", "<p>docs index</p>");
    Write("list/b.txt", "b");
    Write("list/a<x>.txt", "a");
    std::filesystem::create_directories(dir.Join("list/sub"));
    Write("digits.txt", "0123456789");
  }
  void Write(const std::string& name, const std::string& data) {
    // Parent directories are created first so nested names such as "list/a<x>.txt" can be written
    // directly.
    std::filesystem::create_directories(std::filesystem::path(dir.Join(name)).parent_path());
    std::ofstream(dir.Join(name), std::ios::binary) << data;
  }
  Response Get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request req;
    req.method = "GET";
    req.path = path;
    for (auto& [k, v] : headers) req.headers.Add(k, v);
    Response res;
    // The handler writes into res in place; the lambda is the page it is given for errors.
    handler::ServeStatic(req, res, dir.path(), [](Response& r) { r.status = 404; r.body = "ERROR PAGE"; });
    return res;
  }
};

TEST(FileServer, FilesTypesAndRedirects) {
  Tree t;
  // A 301 case puts the expected Location in body_or_location; any other case puts the expected
  // body there. nullptr skips that check.
  struct Case { const char* path; int status; const char* type; const char* body_or_location; } cases[] = {
      {"/static/app.js", 200, "text/javascript; charset=utf-8", "console.log(1)"},
      {"/static/notes", 200, "text/plain; charset=utf-8", "plain words"},
      {"/static/blob", 200, "application/octet-stream", nullptr},
      {"/static/page", 200, "text/html; charset=utf-8", nullptr},
      {"/static/docs/", 200, "text/html; charset=utf-8", "<p>docs index</p>"},
      {"/static/docs", 301, nullptr, "docs/"},
      {"/static/docs/index.html", 301, nullptr, "./"},
      {"/static/app.js/", 301, nullptr, "../app.js"},
      {"/static/missing.css", 404, nullptr, "404 page not found\n"},
  };
  for (auto& c : cases) {
    Response res = t.Get(c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    if (c.type) {
      EXPECT_EQ(res.headers.Get("Content-Type"), c.type) << c.path;
    }
    // Redirect targets are relative: "/static/docs" goes to "docs/", the index file goes to "./",
    // and a file with a trailing slash goes to "../app.js".
    if (c.body_or_location && c.status == 301) {
      EXPECT_EQ(res.headers.Get("Location"), c.body_or_location) << c.path;
    } else if (c.body_or_location) {
      EXPECT_EQ(res.body, c.body_or_location) << c.path;
    }
  }
}

TEST(FileServer, ListingEscapesNames) {
  Tree t;
  Response res = t.Get("/static/list/");
  EXPECT_EQ(res.status, 200);
  // Entries are sorted by name. Hrefs are percent-encoded ("<" becomes %3C, and the directory's
  // slash becomes %2F), while the link text is HTML-escaped (&lt;). Directories show a trailing
  // slash.
  EXPECT_EQ(res.body,
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a%3Cx%3E.txt\">a&lt;x&gt;.txt</a>\n<a href=\"b.txt\">b.txt</a>\n<a href=\"sub%2F\">sub/</a>\n"
            "</pre>\n");
}

TEST(FileServer, ConditionalAndRanges) {
  Tree t;
  Response full = t.Get("/static/digits.txt");
  // The file's own Last-Modified is used as the exact-match date for the conditional checks below.
  std::string lm = full.headers.Get("Last-Modified");
  ASSERT_FALSE(lm.empty());
  EXPECT_EQ(t.Get("/static/digits.txt", {{"If-Modified-Since", lm}}).status, 304);
  EXPECT_EQ(t.Get("/static/digits.txt", {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}).status, 200);
  EXPECT_EQ(t.Get("/static/digits.txt", {{"If-Unmodified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}).status, 412);

  struct Case { const char* range; int status; const char* body; const char* content_range; } cases[] = {
      {"bytes=2-4", 206, "234", "bytes 2-4/10"}, {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"}, {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, nullptr, "bytes */10"}, {"bytes=x-y", 200, "0123456789", ""},
      {"bytes=0-1,3-4", 200, "0123456789", ""},
  };
  for (auto& c : cases) {
    Response res = t.Get("/static/digits.txt", {{"Range", c.range}});
    EXPECT_EQ(res.status, c.status) << c.range;
    if (c.body) {
      EXPECT_EQ(res.body, c.body) << c.range;
    }
    EXPECT_EQ(res.headers.Get("Content-Range"), c.content_range) << c.range;
  }
  // A stale If-Range gets the whole file.
  Response stale = t.Get("/static/digits.txt", {{"Range", "bytes=0-1"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(stale.status, 200);
  Response fresh = t.Get("/static/digits.txt", {{"Range", "bytes=0-1"}, {"If-Range", lm}});
  // If-Range equal to Last-Modified keeps the range, so the answer is a partial 206.
  EXPECT_EQ(fresh.status, 206);
}

TEST(FileServer, NeverLeavesTheDirectory) {
  Tree t;
  // This file sits beside the tree's root, so it can only be reached by escaping the root.
  std::ofstream(t.dir.Join("../outside-secret.txt")) << "secret";
  for (const char* p : {"/static/../outside-secret.txt", "/static/list/../../outside-secret.txt"}) {
    Response res = t.Get(p);
    EXPECT_NE(res.body, "secret") << p;
    EXPECT_EQ(res.status, 404) << p;
  }
  // This path climbs back inside the root, yet any ".." is still rejected with 400 rather than
  // resolved.
  Response dotdot = t.Get("/static/list/../notes");
  EXPECT_EQ(dotdot.status, 400);
  EXPECT_EQ(dotdot.body, "invalid URL path\n");
  std::filesystem::remove(t.dir.Join("../outside-secret.txt"));
}

TEST(HttpDate, RoundTrip) {
  // Formatting and all three parse forms agree on one epoch value; text that is not a date parses
  // to -1.
  EXPECT_EQ(FormatHTTPDate(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_EQ(ParseHTTPDate("Mon, 02 Jan 2006 15:04:05 GMT"), 1136214245);
  EXPECT_EQ(ParseHTTPDate("Monday, 02-Jan-06 15:04:05 GMT"), 1136214245);
  EXPECT_EQ(ParseHTTPDate("Mon Jan  2 15:04:05 2006"), 1136214245);
  EXPECT_EQ(ParseHTTPDate("yesterday"), -1);
}

}  // namespace
}  // namespace quorvin::http
