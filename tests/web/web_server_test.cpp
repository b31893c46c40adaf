// velnard-web itself, started on a free loopback port over a copy of a scanned night.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "files/power_log.h"
#include "files/record_file.h"
#include "web/api_json.h"
#include "web/bounded_server.h"
#include "web/web_support.h"

namespace velnard::web {
namespace {

using nlohmann::json;
using namespace testing;

// 32 characters. The token test also uses a value of the same length that differs in the last
// character only, so a comparison that stops early would show.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// A copy of the demo night to serve, removed afterwards.
struct ServedNight {
  fs::path folder = fresh_folder("served");
  ServedNight() { copy_folder(demo_night(), folder); }
  ~ServedNight() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  std::string read(const std::string& name) const { return slurp(folder / name); }
  // A record file of at least 16 MiB, SD-Big.TXT, for clients that take long to read it.
  void write_big_records() const {
    const std::string records = read("SD-Dec23.TXT");
    std::string big;
    while (big.size() < (16u << 20))
      big += records;
    std::ofstream(folder / "SD-Big.TXT") << big;
  }
};

// Every file of a folder with its size and time, to see that nothing was written.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> listing(const fs::path& dir) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Directories count as size 0. Links get a fixed time because last_write_time follows a link
    // and would give the target's time, or throw if the target is gone.
    files[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                    entry.symlink_status().type() == fs::file_type::symlink
                                        ? fs::file_time_type{}
                                        : entry.last_write_time()};
  }
  return files;
}

// Error replies are parsed as well, since the API answers them in JSON too; pass the expected
// status for those. Without any reply the result is a null json and the failure is already
// recorded. A body that is not JSON throws, which fails the calling test.
json get_json(httplib::Client& client, const std::string& path, int status = 200) {
  const httplib::Result result = client.Get(path.c_str());
  EXPECT_TRUE(result) << path;
  if (!result) return json();
  EXPECT_EQ(result->status, status) << path << ": " << result->body;
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << path;
  return json::parse(result->body);
}

// The pictures once velnard-view has drawn the folder.
json drawn_pictures(int port) {
  json pictures;
  // Waits 100 ms before each question, for up to 60 seconds in all. When time runs out the last
  // answer is returned as it is, still "drawing", so callers have to check the state themselves.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pictures = json::parse(body_of(get(port, "/api/pictures")));
  } while (pictures["state"] == "drawing" && std::chrono::steady_clock::now() < deadline);
  return pictures;
}

// Width and height from a PNG's header.
std::pair<int, int> png_size(const std::string& png) {
  // A PNG starts with an 8-byte signature, then the header chunk's 4-byte length and 4-byte type,
  // so the width stands at 16 and the height at 20. Both are complete only from 24 bytes on;
  // anything shorter or without the signature gives 0 by 0.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  // Big-endian, so bytes 00 00 05 00 give 5 * 256 = 1280. The casts matter where char is signed:
  // 720 is 00 00 02 D0, and D0 would otherwise be widened to a negative number and spoil the upper
  // bits.
  const auto word = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  return {word(16), word(20)};
}

TEST(WebServer, ServesTheNightAndItsApiAndWritesNothingInTheFolder) {
  ServedNight night;
  const auto before = listing(night.folder);
  const RecordFileContents records = read_record_file(night.read("SD-Dec23.TXT"));
  const std::size_t total = records.detections.size();
  WebProcess web(night.folder);
  ASSERT_TRUE(web.ready()) << web.output();
  httplib::Client client("127.0.0.1", web.port());

  const json status = get_json(client, "/api/status");
  EXPECT_TRUE(status["page"]["exists"]);
  EXPECT_LT(status["page"]["age_s"], 60);
  EXPECT_FALSE(status["stale"]);
  EXPECT_EQ(status["detections"]["total"], total);
  EXPECT_EQ(status["detections"]["tonight"], total);
  EXPECT_EQ(status["detections"]["latest"]["id"],
            "SD-Dec23.TXT:" + std::to_string(records.detections.back().line));
  EXPECT_EQ(status["night_start"], "2026-12-23T12:00:00+00:00");
  EXPECT_TRUE(status["scanning"]);
  EXPECT_EQ(status["visit_s"], 4);                // the demo's channels take 4 s each
  EXPECT_EQ(status["stale_after_s"], 3 * 4 + 5);  // three visits and a little
  EXPECT_EQ(status["power_log"]["entries"], 250);
  EXPECT_EQ(status["damaged_count"], 0);
  EXPECT_EQ(status["rate_hz"], 8192);

  // Tonight's detections in time order; the newest N; those at or after a time.
  const json all = get_json(client, "/api/detections");
  ASSERT_EQ(all["count"], total);
  EXPECT_EQ(all["left_out"], 0);
  for (std::size_t i = 0; i < total; ++i) {
    const json& d = all["detections"][i];
    const Detection& r = records.detections[i];
    EXPECT_EQ(d["line"], r.line);
    EXPECT_EQ(d["bin"], r.frequency.carrier);
    // The station's clock ran on UTC.
    EXPECT_EQ(d["time"], r.sky_line.substr(20, 4) + "-12-" + r.sky_line.substr(8, 2) + "T" +
                             r.sky_line.substr(11, 8) + "+00:00");
    EXPECT_DOUBLE_EQ(
        d["frequency_hz"].get<double>(),
        static_cast<double>(r.frequency.frequency_hz) + (r.frequency.carrier - 1) * 4.0);
    EXPECT_EQ(d["dec"], "-5d 0m 0s");
    EXPECT_EQ(d["dec_degrees"], -5.0);
    EXPECT_TRUE(d["ra_hours"].is_number() && d["lst_hours"].is_number()) << d.dump();
  }
  const json newest = get_json(client, "/api/detections?limit=5");
  EXPECT_EQ(newest["count"], 5);
  EXPECT_EQ(newest["left_out"], total - 5);
  EXPECT_EQ(newest["detections"][4]["id"], all["detections"][total - 1]["id"]);
  const std::string tenth = all["detections"][9]["time"];
  const json since = get_json(client, "/api/detections?since=" + tenth.substr(0, 19));
  EXPECT_EQ(since["count"], total - 9);
  EXPECT_EQ(since["detections"][0]["time"], tenth);
  // The same instant seen from another zone.
  std::string east = tenth.substr(0, 19);
  east[12] = static_cast<char>(east[12] + 1);  // an hour later there, 21h never ends in 9
  EXPECT_EQ(get_json(client, "/api/detections?since=" + east + "%2B01:00")["count"], total - 9);
  EXPECT_EQ(get_json(client, "/api/detections?since=" + tenth.substr(0, 19) + "Z")["count"],
            total - 9);
  EXPECT_EQ(get_json(client, "/api/detections?since=2026-12-24")["count"], 0);
  EXPECT_NE(get_json(client, "/api/detections?since=tonight", 400)["error"].get<std::string>().find(
                "since takes a time"),
            std::string::npos);
  get_json(client, "/api/detections?limit=0", 400);
  EXPECT_EQ(get_json(client, "/api/power?hours=1")["entries"], 250);
  get_json(client, "/api/power?hours=-1", 400);

  // The files as written, whole or in part; the live picture; a record's picture.
  httplib::Result file = client.Get("/files/SD-Dec23.TXT");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body, night.read("SD-Dec23.TXT"));
  file = client.Get("/files/SD-Dec23.TXT", {{"Range", "bytes=100-199"}});
  EXPECT_EQ(file->status, 206);
  EXPECT_EQ(file->body, night.read("SD-Dec23.TXT").substr(100, 100));
  EXPECT_EQ(client.Get("/files/POWRDATA.TXT")->body, night.read("POWRDATA.TXT"));
  EXPECT_EQ(client.Get("/live.png")->body, night.read("page.png"));
  const httplib::Result picture = client.Get(all["detections"][3]["picture"].get<std::string>());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->status, 200) << picture->body;
  EXPECT_EQ(png_size(picture->body), std::make_pair(1280, 720));
  EXPECT_EQ(client.Get("/record/SD-Dec23.TXT/2.png")->status, 404);  // no record begins there

  // velnard-view's drawing, and its table as velnard-view writes it itself.
  const json pictures = drawn_pictures(web.port());
  EXPECT_EQ(pictures["state"], "ready") << pictures.dump();
  // The night and the candidates; the record files' overviews only come with --records.
  EXPECT_EQ(pictures["night"], json::array({"/view/night-Dec23.png"}));
  EXPECT_TRUE(pictures["overviews"].empty());
  ASSERT_FALSE(pictures["candidates"].is_null());
  EXPECT_EQ(pictures["candidates"]["columns"][0], "track");
  EXPECT_EQ(png_size(client.Get("/view/night-Dec23.png")->body), std::make_pair(1280, 960));
  const fs::path reference = fresh_folder("reference");
  ProgramOptions view;
  view.folder = reference;
  view.args = {night.folder.string(), "-o", reference.string(), "--csv"};
  ASSERT_EQ(run_program(view, VELNARD_VIEW_BINARY).status, 0);
  EXPECT_EQ(client.Get("/view/detections.csv")->body, slurp(reference / "detections.csv"));
  fs::remove_all(reference);
  const json files = get_json(client, "/api/files");
  EXPECT_EQ(files["records"][0]["name"], "SD-Dec23.TXT");
  EXPECT_EQ(files["records"][0]["items"], total);
  EXPECT_EQ(files["power_log"]["url"], "/files/POWRDATA.TXT");

  // The page itself, from the program; only reading is answered.
  for (const auto& [path, type] : std::vector<std::pair<const char*, const char*>>{
           {"/", "text/html; charset=utf-8"},
           {"/app.js", "text/javascript; charset=utf-8"},
           {"/style.css", "text/css; charset=utf-8"}}) {
    const httplib::Result page = client.Get(path);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), type);
  }
  EXPECT_EQ(client.Post("/api/status", "x", "text/plain")->status, 405);
  EXPECT_EQ(client.Delete("/files/SD-Dec23.TXT")->status, 405);

  EXPECT_EQ(web.stop(), 0);
  EXPECT_EQ(listing(night.folder), before);
}

TEST(WebServer, ADamagedRecordIsNamedAndEverythingElseStillWorks) {
  ServedNight night;
  std::string text = night.read("SD-Dec23.TXT");
  const RecordFileContents whole = read_record_file(text);
  // A line of the tenth record's spectrum is lost.
  const std::size_t tenth = text.find(whole.detections[9].sky_line);
  const std::size_t line = text.find('\n', text.find('\n', tenth) + 1) + 1;
  text.erase(line, text.find('\n', line) + 1 - line);
  std::ofstream(night.folder / "SD-Dec23.TXT", std::ios::trunc) << text;
  const RecordFileContents damaged = read_record_file(text);
  ASSERT_EQ(damaged.problems.size(), 1u);

  WebProcess web(night.folder);
  ASSERT_TRUE(web.ready()) << web.output();
  httplib::Client client("127.0.0.1", web.port());
  const json status = get_json(client, "/api/status");
  ASSERT_EQ(status["damaged_count"], 1);
  EXPECT_EQ(status["damaged"][0]["file"], "SD-Dec23.TXT");
  EXPECT_EQ(status["damaged"][0]["line"], damaged.problems[0].line);
  EXPECT_EQ(status["damaged"][0]["message"], damaged.problems[0].message);
  EXPECT_EQ(status["detections"]["total"], whole.detections.size() - 1);
  const json detections = get_json(client, "/api/detections");
  EXPECT_EQ(detections["count"], whole.detections.size() - 1);
  EXPECT_EQ(client.Get(detections["detections"][9]["picture"].get<std::string>())->status, 200);
  EXPECT_EQ(drawn_pictures(web.port())["state"], "ready");
  EXPECT_EQ(get_json(client, "/api/files")["records"][0]["damaged"], 1);
}

// The folder as users and tools treat it: files cut, rewritten with junk, emptied, replaced,
// the folder itself removed and made again. Every answer is whole and none is a 5xx, and the
// server follows the folder when it comes back.
TEST(WebServer, FollowsAChurnedFolderWithoutAServerError) {
  ServedNight night;
  const std::string records = night.read("SD-Dec23.TXT");
  const std::string power = night.read("POWRDATA.TXT");
  WebProcess web(night.folder);
  ASSERT_TRUE(web.ready()) << web.output();

  std::atomic<bool> done{false};
  std::atomic<int> answers{0};
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> pollers;
  for (const char* path : {"/api/status", "/api/detections?limit=10000", "/api/files",
                           "/api/power?hours=24", "/files/SD-Dec23.TXT", "/api/pictures"}) {
    pollers.emplace_back([&, path] {
      httplib::Client client("127.0.0.1", web.port());
      client.set_read_timeout(10, 0);
      while (!done) {
        const httplib::Result result = client.Get(path);
        ++answers;
        std::lock_guard lock(mutex);
        // A file cut shorter while it was sent arrives short: what was there was sent.
        if (!result) {
          if (!std::string(path).starts_with("/files/") || result.error() != httplib::Error::Read) {
            failures.push_back(std::string(path) + ": " + httplib::to_string(result.error()));
          }
        } else if (result->status >= 500 && result->status != 503) {
          failures.push_back(std::string(path) + ": " + std::to_string(result->status) + " " +
                             result->body);
        } else if (std::string(path).starts_with("/api/") && result->status == 200 &&
                   json::parse(result->body, nullptr, false).is_discarded()) {
          failures.push_back(std::string(path) + ": not JSON");
        }
      }
    });
  }
  // Until the pollers have had `more` answers (or a server that hangs has had its time).
  const auto answered = [&](int more) {
    const int target = answers + more;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answers < target && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  std::string junk;
  for (int i = 0; i < 200000; ++i)
    junk += static_cast<char>((i * 7919 + i / 13) % 256);
  const auto write = [&](const char* name, const std::string& text) {
    std::ofstream(night.folder / name, std::ios::binary | std::ios::trunc) << text;
  };
  // A byte that is no text where a sky line has a digit: its message quotes it.
  std::string quoted = power;
  quoted[quoted.find('\n', quoted.find('\n') + 1) + 30] = '\xff';
  for (int round = 0; round < 3; ++round) {
    write("POWRDATA.TXT", quoted);
    answered(30);
    write("SD-Dec23.TXT", records.substr(0, records.size() / 3 + round * 101));  // cut
    answered(30);
    // Cut in the middle of a record while it is read.
    for (std::size_t part = 7; part > 1; --part)
      write("SD-Dec23.TXT", records.substr(0, records.size() / part));
    answered(30);
    write("POWRDATA.TXT", junk);  // rewritten with junk
    answered(30);
    write("SD-Dec23.TXT", "");  // emptied
    write("POWRDATA.TXT", power.substr(0, power.size() / 2) + junk.substr(0, 5000) + power);
    answered(30);
    // Replaced by a new file of the same name, as an editor saves.
    write("SD-Dec23.TXT.new", records);
    fs::rename(night.folder / "SD-Dec23.TXT.new", night.folder / "SD-Dec23.TXT");
    answered(30);
  }
  // The folder removed and made again at the same path, with less in it.
  fs::remove_all(night.folder);
  answered(30);
  fs::create_directory(night.folder);
  const std::string fewer = records.substr(0, records.find("\n", records.size() / 2) + 1);
  write("SD-Dec23.TXT", fewer);
  write("POWRDATA.TXT", power);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // At its next look at the folder; an answer may come from the look before it, or from one
  // that found a file half written.
  const std::size_t expected = read_record_file(fewer).detections.size();
  json status;
  do {
    answered(10);
    status = json::parse(body_of(get(web.port(), "/api/status")));
  } while ((status_of(get(web.port(), "/files/SD-Dec23.TXT")) != 200 ||
            status["detections"]["total"] != expected || status["power_log"]["entries"] != 250) &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(body_of(get(web.port(), "/files/SD-Dec23.TXT")), fewer);
  EXPECT_EQ(status["detections"]["total"], expected);
  EXPECT_EQ(status["power_log"]["entries"], 250);
  done = true;
  for (std::thread& t : pollers)
    t.join();
  EXPECT_TRUE(failures.empty())
      << failures.size() << " of " << answers << ", the first "
      << ::testing::PrintToString(std::vector<std::string>(
             failures.begin(), failures.begin() + std::min<std::size_t>(5, failures.size())));
}

TEST(WebServer, NoPathLeadsOutOfTheFolder) {
  ServedNight night;
  // Lies beside the served folder and carries its unique name, so tests running at the same time
  // do not share it.
  const fs::path secret =
      night.folder.parent_path() / (night.folder.filename().string() + "-secret");
  std::ofstream(secret) << "SECRET-OUTSIDE\n";
  // One link out by absolute path and one by relative path; the relative one is resolved from the
  // link's own folder, so ../ reaches the parent. The third borrows the power log's name in
  // another case, and the last stays inside as a counterexample.
  fs::create_symlink(secret, night.folder / "SD-Evil.TXT");
  fs::create_symlink("../" + secret.filename().string(), night.folder / "SD-Up.TXT");
  fs::create_symlink("/etc/passwd", night.folder / "POWRDATA.txt");
  fs::create_symlink("SD-Dec23.TXT", night.folder / "SD-Link.TXT");
  WebProcess web(night.folder);
  ASSERT_TRUE(web.ready()) << web.output();
  ASSERT_EQ(drawn_pictures(web.port())["state"], "ready");  // the cache has a drawing

  // Sent byte for byte through get(), since a client library might tidy up dots or escapes before
  // sending. The forms differ in when they turn into a path: %2e%2e is .. after one decoding,
  // %252e%252e only after two, and %5C is a backslash. The literal split over two lines is one
  // target.
  for (const char* target : {"/files/../VELNARD.CFG",
                             "/files/..%2FVELNARD.CFG",
                             "/files/%2e%2e%2fVELNARD.CFG",
                             "/files/%2E%2E/VELNARD.CFG",
                             "/files/..%5CVELNARD.CFG",
                             "/files/%252e%252e%252fVELNARD.CFG",
                             "/files/VELNARD.CFG",
                             "/files/.stdout",
                             "/files/SD-Evil.TXT",
                             "/files/SD-Up.TXT",
                             "/files/POWRDATA.txt",
                             "/files/%2Fetc%2Fpasswd",
                             "/files//etc/passwd",
                             "/files/SD-Dec23.TXT%00.png",
                             "/files/SD-Dec23.TXT/",
                             "/files/",
                             "/view/..%2Flock",
                             "/view/..%2F..%2F"
                             "x-secret",
                             "/view/..%2Fview.log",
                             "/view/lock",
                             "/view/.SD-Dec23.png.part",
                             "/record/..%2FSD-Dec23.TXT/1.png",
                             "/record/SD-Evil.TXT/1.png",
                             "/record/SD-Dec23.TXT/..%2F..%2F1.png",
                             "/../../etc/passwd",
                             "/%2e%2e/%2e%2e/etc/passwd",
                             "/..%2F..%2Fetc%2Fpasswd",
                             "/live.png/../../etc/passwd",
                             "/static/../../etc/passwd",
                             "/index.html/..%2F..%2F..%2Fetc%2Fpasswd",
                             "//etc/passwd",
                             "/etc/passwd"}) {
    const std::string reply = get(web.port(), target);
    const int status = status_of(reply);
    // Either refusal will do, as a target may be turned down as malformed or as not found. The
    // reply is searched as well, so file contents sent under an error status would still fail.
    // /etc/passwd is recognised by its root: entry.
    EXPECT_TRUE(status == 404 || status == 400) << target << " gave " << status;
    EXPECT_EQ(reply.find("SECRET-OUTSIDE"), std::string::npos) << target;
    EXPECT_EQ(reply.find("root:"), std::string::npos) << target;
    EXPECT_EQ(reply.find("LONGITUDE"), std::string::npos) << target;
  }
  // A link that stays within the folder is no way out.
  const std::string linked = get(web.port(), "/files/SD-Link.TXT");
  // Serving the link and refusing it are both accepted, but if it is served, the contents must be
  // those of the file it points to.
  if (status_of(linked) == 200) {
    EXPECT_EQ(body_of(linked), night.read("SD-Dec23.TXT"));
  }
  // The folder's listing offers none of them.
  const std::string files = body_of(get(web.port(), "/api/files"));
  EXPECT_NE(files.find("SD-Evil.TXT"), std::string::npos);  // named, with why it is not read:
  const json status = json::parse(body_of(get(web.port(), "/api/status")));
  bool named = false;
  // Searched by name because the other links may be reported too, in an order this test does not
  // rely on.
  for (const json& p : status["damaged"]) {
    if (p["file"] == "SD-Evil.TXT") {
      named = true;
      EXPECT_EQ(p["message"], "cannot be read: leads outside the folder");
    }
  }
  EXPECT_TRUE(named) << status.dump();
  // Outside the night's folder, so ServedNight's destructor would not remove it.
  fs::remove(secret);
}

// Covers the start without a proper token, then each way of showing one: header, cookie and link.
// The last check concerns a target beginning with //, which a browser would take for another host;
// the redirect has to reduce it to a single slash and so stay on this server.
TEST(WebServer, TheTokenLetsInOnlyWhoShowsIt) {
  ServedNight night;
  {
    WebProcess open_to_all(night.folder, {}, {}, "0.0.0.0:0");
    EXPECT_FALSE(open_to_all.ready());
    EXPECT_NE(open_to_all.output(2000).find("needs an access token"), std::string::npos)
        << open_to_all.output();
    EXPECT_EQ(open_to_all.stop(), 1);
  }
  const fs::path token_file =
      night.folder.parent_path() / (night.folder.filename().string() + ".token");
  std::ofstream(token_file) << kToken << '\n';
  // Mode 0644 lets group and others read the file. The later start differs from this one only in
  // the mode, 0600, so the refusal can have no other cause.
  chmod(token_file.c_str(), 0644);
  {
    WebProcess readable(night.folder, {"--token-file", token_file.string()}, {}, "0.0.0.0:0");
    EXPECT_FALSE(readable.ready());
    EXPECT_NE(readable.output(2000).find("can be read by other users"), std::string::npos);
  }
  chmod(token_file.c_str(), 0600);
  WebProcess web(night.folder, {"--token-file", token_file.string()}, {}, "0.0.0.0:0");
  ASSERT_TRUE(web.ready()) << web.output();
  // Removed while the server runs: the requests below still have to be let in, so the token must
  // have been read at startup.
  fs::remove(token_file);

  // Tried in the header, the cookie and the link in turn, since each could be checked by different
  // code. Sending no token at all gives the same 401, for the API and for files alike.
  const std::string wrong = "0123456789abcdef0123456789abcdeX";
  EXPECT_EQ(status_of(get(web.port(), "/api/status")), 401);
  EXPECT_EQ(status_of(get(web.port(), "/files/SD-Dec23.TXT")), 401);
  EXPECT_EQ(status_of(get(web.port(), "/api/status", "Authorization: Bearer " + wrong + "\r\n")),
            401);
  EXPECT_EQ(status_of(get(web.port(), "/api/status", "Cookie: velnard_token=" + wrong + "\r\n")),
            401);
  EXPECT_EQ(status_of(get(web.port(), "/?token=" + wrong)), 401);
  EXPECT_EQ(status_of(get(web.port(), "/api/status",
                          "Authorization: Bearer " + std::string(kToken) + "\r\n")),
            200);
  // A link with the token sets the cookie and leads on without the token in the address.
  const std::string link = get(web.port(), std::string("/?token=") + kToken);
  EXPECT_EQ(status_of(link), 303);
  EXPECT_NE(link.find("Location: /\r\n"), std::string::npos) << link;
  EXPECT_NE(link.find(std::string("Set-Cookie: velnard_token=") + kToken +
                      "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Strict"),
            std::string::npos)
      << link;
  // The cookie alone, as a browser would send it after that link, is enough for the page.
  EXPECT_EQ(
      status_of(get(web.port(), "/", "Cookie: velnard_token=" + std::string(kToken) + "\r\n")),
      200);
  // Never on to another site.
  EXPECT_NE(get(web.port(), std::string("//evil.example/x?token=") + kToken)
                .find("Location: /evil.example/x\r\n"),
            std::string::npos);
}

TEST(WebServer, WithoutATokenItAnswersToThisMachineOnly) {
  ServedNight night;
  WebProcess web(night.folder);
  ASSERT_TRUE(web.ready()) << web.output();
  const auto with_host = [&](const std::string& host) {
    return status_of(raw_request(
        web.port(), "GET /api/status HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"));
  };
  for (const char* host : {"localhost:8742", "LocalHost", "localhost", "127.0.0.1", "127.1.2.3:80",
                           "[::1]:8742", "[::1]"}) {
    EXPECT_EQ(with_host(host), 200) << host;
  }
  // Only exact loopback literals: a name a stranger's DNS can point here is no proof.
  for (const char* host :
       {"evil.example:8742", "localhost.evil.example", "127.evil.example", "127.0.0.1.nip.io",
        "[::1].evil.example", "[::1]evil", "127.0.0.1:80.evil", "localhost:", "127.0.0.1:8742x",
        "[::2]", "128.0.0.1", "0x7f.0.0.1", "127.1", "localhost.", ""}) {
    EXPECT_EQ(with_host(host), 403) << host;
  }
  WebProcess inside(night.folder, {"--cache", (night.folder / "cache").string()});
  EXPECT_FALSE(inside.ready());
  EXPECT_NE(inside.output(2000).find("lies in the observing folder"), std::string::npos);
  EXPECT_FALSE(fs::exists(night.folder / "cache"));
}

TEST(WebServer, RequestsAndClientsAreHeldToLimits) {
  ServedNight night;
  WebProcess web(night.folder, {"--max-clients", "1"});
  ASSERT_TRUE(web.ready()) << web.output();
  // Too large a request, in one header or in many.
  const std::string long_header = "X-Long: " + std::string(20000, 'a') + "\r\n";
  EXPECT_EQ(status_of(get(web.port(), "/api/status", long_header)), 400);
  std::string many;
  for (int i = 0; i < 200; ++i)
    many += "X-Header-" + std::to_string(i) + ": " + std::string(100, 'b') + "\r\n";
  const std::string reply = get(web.port(), "/api/status", many);
  EXPECT_TRUE(reply.empty() || status_of(reply) == 400) << reply.substr(0, 100);
  EXPECT_EQ(status_of(get(web.port(), "/api/status")), 200);

  // One address holds so many connections at once; the next from it is told at once to come
  // back, and another address is served as before.
  const std::size_t cap = ServerLimits{}.per_address;
  std::vector<int> idle;
  for (std::size_t i = 0; i < cap; ++i)
    idle.push_back(connect_to(web.port(), "127.0.0.3"));
  const int over = connect_to(web.port(), "127.0.0.3");
  const std::string request = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send(over, request.data(), request.size(), MSG_NOSIGNAL);
  const std::string busy = read_reply(over);
  close(over);
  EXPECT_EQ(status_of(busy), 503) << busy;
  EXPECT_NE(busy.find("Retry-After: 2"), std::string::npos);
  EXPECT_EQ(status_of(get(web.port(), "/api/status")), 200);
  // Those it holds are served: one worker answers them in turn.
  for (const int fd : idle) {
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(status_of(read_reply(fd, 1)), 200);
    close(fd);
  }
}

// Clients that send their requests a line at a time, or never read their answers, hold no
// worker: another client is served all the while. Those that never finish a request are cut.
TEST(WebServer, SlowClientsStarveNoOne) {
  ServedNight night;
  night.write_big_records();
  const std::string records = night.read("SD-Dec23.TXT");
  WebProcess web(night.folder, {"--max-clients", "4"});
  ASSERT_TRUE(web.ready()) << web.output();

  // From many addresses, as a crowd of machines would come, each within its cap.
  const auto address = [](int block, int i) {
    return "127.0." + std::to_string(block) + "." + std::to_string(1 + i / 10);
  };
  std::vector<int> slow_senders, slow_readers;
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_to(web.port(), address(1, i).c_str());
    ASSERT_GE(fd, 0);
    const std::string begun = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    send(fd, begun.data(), begun.size(), MSG_NOSIGNAL);
    slow_senders.push_back(fd);
  }
  for (int i = 0; i < 40; ++i) {
    const int fd = connect_to(web.port(), address(2, i).c_str());
    ASSERT_GE(fd, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string request = "GET /files/SD-Big.TXT HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    slow_readers.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::thread dribble([&] {
    while (!done) {
      for (const int fd : slow_senders)
        send(fd, "X-More: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });

  httplib::Client client("127.0.0.1", web.port());
  client.set_read_timeout(5, 0);
  client.set_write_timeout(5, 0);
  for (int i = 0; i < 40; ++i) {
    const char* path = i % 4 == 3 ? "/files/SD-Dec23.TXT" : "/api/status";
    const httplib::Result result = client.Get(path);
    ASSERT_TRUE(result) << path << " #" << i << ": " << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200) << path;
    if (i % 4 == 3) {
      EXPECT_EQ(result->body, records);
    }
  }

  // A request still not whole after the server's deadline is refused, and the connection
  // closed, however busily it dribbles.
  for (const int fd : slow_senders) {
    const std::string reply = read_reply(fd, 1 << 16, 15000);
    EXPECT_EQ(status_of(reply), 408) << reply;
  }
  done = true;
  dribble.join();
  for (const int fd : slow_senders)
    close(fd);
  // The slow readers got what they took.
  for (const int fd : slow_readers) {
    EXPECT_EQ(status_of(read_reply(fd, 1)), 200);
    close(fd);
  }
}

TEST(WebServer, AClientThatLeavesMidTransferCostsNothing) {
  ServedNight night;
  night.write_big_records();
  const std::string big = night.read("SD-Big.TXT");
  WebProcess web(night.folder, {"--max-clients", "4"});
  ASSERT_TRUE(web.ready()) << web.output();
  ASSERT_EQ(status_of(get(web.port(), "/api/status")), 200);
  const std::size_t files_before = web.open_files();

  for (int i = 0; i < 20; ++i) {
    const int fd = connect_to(web.port());
    const std::string request = "GET /files/SD-Big.TXT HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    EXPECT_GE(read_reply(fd, 256 * 1024).size(), 256u * 1024);
    // Gone at once, with a reset.
    linger abrupt{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    close(fd);
  }
  // Every worker is free again and every file closed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (web.open_files() > files_before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(web.open_files(), files_before);
  httplib::Client client("127.0.0.1", web.port());
  const httplib::Result whole = client.Get("/files/SD-Big.TXT");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->body.size(), big.size());
  EXPECT_TRUE(whole->body == big);
}

TEST(WebServer, RunsTheViewerAsItsOwnProgramAndShowsCandidatesWhenItWritesThem) {
  ServedNight night;
  // A stand-in for a velnard-view that writes candidates: it notes how it was started and
  // what it holds open, and writes the files of such a drawing.
  const fs::path viewer =
      night.folder.parent_path() / (night.folder.filename().string() + ".viewer");
  const fs::path notes = night.folder.parent_path() / (night.folder.filename().string() + ".notes");
  // The listing goes to a file, not down a pipe: while a pipeline starts, the shell itself
  // holds the pipe's ends, and they would be counted as the server's.
  const fs::path fds = night.folder.parent_path() / (night.folder.filename().string() + ".fds");
  std::ofstream(viewer) << "#!/bin/sh\n"
                        << "echo \"$*\" >> '" << notes.string() << "'\n"
                        << "ls -l /proc/$$/fd > '" << fds.string() << "'\n"
                        << "out=$3\nmkdir -p \"$out\"\n"
                        << "printf 'track,frequency_hz,class,confirmed_by\\n1,1420006000,sky "
                           "candidate,DL1ABC\\n2,1420021000,interference,\\n' > "
                           "\"$out/candidates.csv\"\n"
                        << "echo '# hits' > \"$out/candidates.dat\"\n"
                        << "cp '" << (night.folder / "page.png").string()
                        << "' \"$out/candidate-001.png\"\n"
                        << "cp '" << (night.folder / "page.png").string()
                        << "' \"$out/night-Dec23.png\"\n";
  fs::permissions(viewer, fs::perms::owner_all);
  WebProcess web(night.folder, {"--viewer", viewer.string(), "--beam-width", "2"});
  ASSERT_TRUE(web.ready()) << web.output();

  const json pictures = drawn_pictures(web.port());
  ASSERT_EQ(pictures["state"], "ready") << pictures.dump();
  EXPECT_EQ(pictures["night"], json::array({"/view/night-Dec23.png"}));
  EXPECT_EQ(pictures["candidate_pictures"], json::array({"/view/candidate-001.png"}));
  const json& candidates = pictures["candidates"];
  EXPECT_EQ(candidates["columns"], json::array({"track", "frequency_hz", "class", "confirmed_by"}));
  ASSERT_EQ(candidates["rows"].size(), 2u);
  EXPECT_EQ(candidates["rows"][0][3], "DL1ABC");
  std::vector<std::string> tables;
  for (const json& t : pictures["tables"])
    tables.push_back(t["name"]);
  EXPECT_EQ(tables, (std::vector<std::string>{"candidates.csv", "candidates.dat"}));
  EXPECT_EQ(body_of(get(web.port(), "/view/candidates.dat")), "# hits\n");
  EXPECT_EQ(body_of(get(web.port(), "/view/night-Dec23.png")), night.read("page.png"));

  // Started with the folder, the cache, the rate and the beam only, holding nothing of the server's
  // open: no client connection, no listening socket.
  std::istringstream noted(slurp(notes));
  std::string args;
  std::getline(noted, args);
  EXPECT_EQ(args, night.folder.string() + " -o " + (web.cache() / "night-1.part").string() +
                      " --csv --rate 8192 --beam-width 2");
  const std::string open = slurp(fds);
  EXPECT_NE(open.find("0 -> /dev/null"), std::string::npos) << open;  // the listing was made
  EXPECT_EQ(open.find("socket:"), std::string::npos) << open;
  EXPECT_EQ(open.find("pipe:"), std::string::npos) << open;

  web.stop();  // and the drawing with it, before its files go

  // Drawn again when a candidate heard from another station can change who confirmed which,
  // or when velnard-search's hits come, also once the scan has ended.
  for (const char* source : {"network-candidates.jsonl", "search/hits.csv"}) {
    WebProcess again(night.folder, {"--viewer", viewer.string()});
    ASSERT_TRUE(again.ready()) << again.output();
    EXPECT_FALSE(drawn_pictures(again.port())["redrawing"]) << source;
    fs::create_directories((night.folder / source).parent_path());
    std::ofstream(night.folder / source) << "written since\n";
    EXPECT_TRUE(json::parse(body_of(get(again.port(), "/api/pictures")))["redrawing"]) << source;
  }
  fs::remove(viewer);
  fs::remove(notes);
  fs::remove(fds);
}

}  // namespace
}  // namespace velnard::web
