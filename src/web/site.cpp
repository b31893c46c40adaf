/*
 * Answers the HTTP requests of velnard-web: the page itself, files of the observing folder,
 * pictures from PictureCache and JSON made from NightIndex snapshots. Each request first passes
 * admit(), which checks method, ranges and then either the Host header or the access token; only
 * what it leaves unhandled reaches a route. Handlers check names and parameters, then either
 * refuse with a reason or send. Files go out in pieces through FileBody, which owns the open
 * descriptor, while small JSON answers are built whole. The routes hold a pointer to the Site, so
 * it has to outlive the serving of requests.
 */
#include "web/site.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <memory>

#include "viewer/night.h"
#include "web/access_token.h"
#include "web/api_json.h"
#include "web/assets.h"

namespace velnard::web {

namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

// A worker waits this long at most for a first drawing of the folder; after that the client
// is told to come back.
constexpr auto kFirstDrawingWait = std::chrono::seconds(3);
// 4 MiB. api_pictures() reads candidates.csv whole into memory, so a larger one is left out of the
// answer.
constexpr std::size_t kMostCandidatesBytes = 4 << 20;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void send_json(Response& response, const nlohmann::json& body) {
  response.set_header("Cache-Control", "no-store");
  response.set_content(json_text(body), "application/json");
}

void refuse(Response& response, int status, const std::string& message) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content("velnard-web: " + message + "\n", "text/plain; charset=utf-8");
}

void refuse_json(Response& response, int status, const std::string& message) {
  response.status = status;
  send_json(response, {{"error", message}});
}

// Whether a Host header names this machine by a loopback address or "localhost", with or
// without a port. Only exact forms count: a name that merely begins like one
// ("127.0.0.1.nip.io", "localhost.evil.example") can be made to point here by anyone, and a
// page of any site could then read the station's files (DNS rebinding).
bool names_this_machine(std::string_view host) {
  // Splits the header into a name and the rest: "[::1]:8080" gives "::1" and ":8080". A bare "::1"
  // is cut at its first colon, leaves "::1" as the rest and fails the port test. A missing header
  // gives an empty name, which matches nothing below.
  std::string_view name = host;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    host.remove_prefix(close + 1);
  } else {
    const std::size_t colon = host.find(':');
    name = host.substr(0, colon);
    host.remove_prefix(colon == std::string_view::npos ? host.size() : colon);
  }
  // What follows the name: nothing, or a port.
  if (!host.empty()) {
    // A lone colon is refused. The digits are only counted, not checked against the range of
    // ports.
    const std::string_view port = host.substr(1);
    if (host[0] != ':' || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
  }
  std::string text(name);
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::optional<std::size_t> count_param(const Request& request, const char* name) {
  const std::string text = request.get_param_value(name);
  std::size_t value = 0;
  // from_chars takes no sign or leading space for an unsigned number and reports overflow.
  // Comparing end with the end of the text also refuses "5x", which would otherwise read as 5.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Names of velnard-view's own output: pictures and tables, no hidden or partial files.
bool is_view_output(const std::string& name) {
  return is_plain_name(name) && name[0] != '.' &&
         (name.ends_with(".png") || name.ends_with(".csv") || name.ends_with(".dat"));
}

const char* content_type_of(const std::string& name) {
  if (name.ends_with(".png")) return "image/png";
  if (name.ends_with(".csv")) return "text/csv; charset=utf-8";
  return "text/plain; charset=utf-8";
}

// A file sent as it is read.
class FileBody final : public Body {
 public:
  explicit FileBody(OpenFile file) : file_(std::move(file)) {}
  // Appends up to 64 KiB to what `out` already holds, then cuts it back to the bytes really read.
  // The offset comes from the caller and pread() moves no file position, so the object keeps no
  // place of its own. False means the end of the file or a failed read.
  bool more(std::uint64_t offset, std::string& out) override {
    constexpr std::size_t kPiece = 64 * 1024;
    const std::size_t at = out.size();
    out.resize(at + kPiece);
    const ssize_t n = pread(file_.fd.get(), out.data() + at, kPiece, static_cast<off_t>(offset));
    // Cut shorter since: the answer cannot be whole, and the client sees it short.
    out.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return n > 0;
  }

 private:
  OpenFile file_;
};

// Opens the folder first and the name relative to it. The folder's descriptor closes on return,
// while the file stays readable even if the drawing is deleted afterwards.
std::optional<OpenFile> open_in(const std::filesystem::path& dir, const std::string& name,
                                std::string& error) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = "no such drawing";
    return std::nullopt;
  }
  UniqueFd folder(fd);
  return open_beneath(folder.get(), name, error);
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  // Directory order is unspecified; sorting gives the client the same list for the same files.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

Site::Site(const ObservingFolder& folder, NightIndex& index, PictureCache& pictures,
           SiteSettings settings, BoundedServer& server)
    : folder_(folder),
      index_(index),
      pictures_(pictures),
      settings_(std::move(settings)),
      server_(server) {
  // With 'self' as the default source, browsers refuse inline scripts and styles, so the page's
  // code has to stay in /app.js and /style.css.
  server_.set_default_headers({
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; form-action 'none'"},
  });
  server_.set_pre_routing_handler(
      [this](const Request& request, Response& response) { return admit(request, response); });
  server_.set_error_handler(
      httplib::Server::HandlerWithResponse([](const Request& request, Response& response) {
        // A body is already there when refuse() or refuse_json() wrote a reason, and it is kept.
        // The texts below are for errors that came without one, such as a path no route matches.
        if (!response.body.empty()) return HandlerResponse::Unhandled;
        const std::string what = response.status == 404   ? "nothing here"
                                 : response.status == 400 ? "bad request"
                                 : response.status == 413 ? "request too large"
                                 : response.status == 414 ? "request too long"
                                                          : "request refused";
        if (request.path.starts_with("/api/")) {
          refuse_json(response, response.status, what);
        } else {
          refuse(response, response.status, what);
        }
        return HandlerResponse::Handled;
      }));

  // Each path listed here must be one that find_asset() knows, since its result is used without a
  // test. "no-cache" lets a browser keep the asset but makes it ask again before using it.
  for (const char* path : {"/", "/index.html", "/app.js", "/style.css"}) {
    server_.Get(path, [](const Request& request, Response& response) {
      const Asset* asset = find_asset(request.path);
      response.set_header("Cache-Control", "no-cache");
      response.set_content(reinterpret_cast<const char*>(asset->data), asset->size,
                           asset->content_type);
    });
  }
  server_.Get("/live.png", [this](const Request&, Response& response) { live(response); });
  server_.Get("/files/([^/]+)", [this](const Request& request, Response& response) {
    folder_file(request, response);
  });
  server_.Get("/view/([^/]+)",
              [this](const Request& request, Response& response) { view_file(request, response); });
  // At most nine digits: 999999999 still fits an int, so the std::stoi in record_picture() cannot
  // overflow.
  server_.Get(
      "/record/([^/]+)/([0-9]{1,9})\\.png",
      [this](const Request& request, Response& response) { record_picture(request, response); });
  server_.Get("/api/status", [this](const Request&, Response& response) { api_status(response); });
  server_.Get("/api/detections", [this](const Request& request, Response& response) {
    api_detections(request, response);
  });
  server_.Get("/api/power",
              [this](const Request& request, Response& response) { api_power(request, response); });
  server_.Get("/api/files", [this](const Request&, Response& response) { api_files(response); });
  server_.Get("/api/pictures",
              [this](const Request&, Response& response) { api_pictures(response); });
}

// Handled ends the request with the response as it stands; Unhandled passes it on to the routes.
// The method and range checks come first and hold with or without a token.
HandlerResponse Site::admit(const Request& request, Response& response) {
  if (request.method != "GET" && request.method != "HEAD") {
    response.set_header("Allow", "GET, HEAD");
    refuse(response, 405, "this server only shows what the station wrote");
    return HandlerResponse::Handled;
  }
  // The files are sent as the client takes them, one range at a time.
  if (request.ranges.size() > 1) {
    refuse(response, 416, "one range at a time");
    return HandlerResponse::Handled;
  }
  // Without a token the Host header is the only barrier, so the server then answers loopback names
  // alone.
  if (!settings_.token) {
    if (!names_this_machine(request.get_header_value("Host"))) {
      refuse(response, 403, "this server answers to localhost only");
      return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
  }
  const std::string& token = *settings_.token;
  // The header goes before the cookie. A wrong one does not end the matter: the token parameter is
  // still tried, so opening a link with the right token replaces an outdated cookie.
  std::string given = bearer_token(request.get_header_value("Authorization"));
  if (given.empty()) given = cookie_token(request.get_header_value("Cookie"));
  if (!given.empty() && token_matches(given, token)) return HandlerResponse::Unhandled;
  // The cookie lasts 2592000 s, which is 30 days. The redirect goes to the path alone, so other
  // parameters of the link are dropped along with the token.
  if (request.has_param("token") && token_matches(request.get_param_value("token"), token)) {
    // The token of a link becomes a cookie, and leaves the address bar.
    response.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token +
                                          "; Path=/; Max-Age=2592000; HttpOnly; SameSite=Strict");
    // To this server's own path: "//name" would lead to another site.
    std::string path = "/";
    // Leading slashes are skipped and a single one is put in front: "//name/a" becomes "/name/a",
    // and a path of slashes only becomes "/". Slashes further on stay as separators, and each
    // other byte goes through percent_encoded().
    for (char c : request.path.substr(request.path.find_first_not_of('/') == std::string::npos
                                          ? request.path.size()
                                          : request.path.find_first_not_of('/')))
      path += c == '/' ? std::string("/") : percent_encoded(std::string_view(&c, 1));
    response.set_redirect(path, 303);
    return HandlerResponse::Handled;
  }
  // HTTP requires a 401 answer to name the scheme it expects.
  response.set_header("WWW-Authenticate", "Bearer realm=\"velnard-web\"");
  const std::string message =
      given.empty() && !request.has_param("token")
          ? "this station's page needs its access token: open /?token=TOKEN once, or send "
            "\"Authorization: Bearer TOKEN\""
          : "wrong access token";
  if (request.path.starts_with("/api/")) {
    refuse_json(response, 401, message);
  } else {
    refuse(response, 401, message);
  }
  return HandlerResponse::Handled;
}

void Site::send_file(Response& response, OpenFile file, const std::string& type,
                     const char* cache_control) {
  response.set_header("Cache-Control", cache_control);
  // The length is the file's when it was opened: a record appended meanwhile waits for the
  // next download, and a page picture replaced meanwhile is sent as it was.
  const std::uint64_t size = file.version.size;
  // The size was copied beforehand because `file` is moved from in this call. The shared body now
  // owns the descriptor and keeps it open until the sending is over.
  BoundedServer::send_body(response, size, type, std::make_shared<FileBody>(std::move(file)));
}

PageFile Site::page_file() const {
  return {settings_.page, folder_.version_of(settings_.page)};
}

void Site::live(Response& response) {
  std::string error;
  std::optional<OpenFile> file = folder_.open_file(settings_.page, error);
  if (!file) {
    refuse(response, 404,
           "no live picture: " + settings_.page + " in the folder (" + error +
               "); start VELNARD with VELNARD_SCREEN=png:" + settings_.page);
    return;
  }
  send_file(response, std::move(*file), "image/png", "no-store");
}

void Site::folder_file(const Request& request, Response& response) {
  const std::string name = request.matches[1];
  // Being in the folder is not enough: a file of a kind that view::file_kind() does not know is
  // refused as well.
  if (!is_plain_name(name) || !view::file_kind(name)) {
    refuse(response, 404, "only the record files and the power log can be downloaded");
    return;
  }
  std::string error;
  std::optional<OpenFile> file = folder_.open_file(name, error);
  if (!file) {
    refuse(response, 404, name + ": " + error);
    return;
  }
  send_file(response, std::move(*file), "text/plain; charset=us-ascii");
}

void Site::view_file(const Request& request, Response& response) {
  const std::string name = request.matches[1];
  // Checked before night() is called, so a bad name neither waits nor sets off a drawing.
  if (!is_view_output(name)) {
    refuse(response, 404, "not a picture or table of velnard-view");
    return;
  }
  // Asks for a new drawing when the files changed, but serves the one at hand meanwhile. Only the
  // very first drawing makes a worker wait here.
  const NightPictures night = pictures_.night(kFirstDrawingWait);
  if (night.folder.empty()) {
    // A drawing under way is a passing state, so the client gets 503 and a time to retry; a
    // missing viewer or a failed drawing gets 404 with the reason.
    if (night.state == NightPictures::State::kDrawing) {
      response.set_header("Retry-After", "5");
      refuse(response, 503, "the pictures are being drawn");
    } else {
      refuse(response, 404,
             night.state == NightPictures::State::kNoViewer
                 ? "velnard-view is not available to draw pictures"
                 : "no pictures: " + night.message);
    }
    return;
  }
  std::string error;
  std::optional<OpenFile> file = open_in(night.folder, name, error);
  if (!file) {
    refuse(response, 404, name + ": " + error);
    return;
  }
  send_file(response, std::move(*file), content_type_of(name));
}

void Site::record_picture(const Request& request, Response& response) {
  const std::string name = request.matches[1];
  const int line = std::stoi(request.matches[2]);
  // Only a record the index knows is drawn; its offset and length come from there, not from the
  // request.
  const std::optional<DetectionSummary> detection =
      is_plain_name(name) ? index_.find(name, line) : std::nullopt;
  if (!detection) {
    refuse(response, 404, "no record of " + name + " begins at line " + std::to_string(line));
    return;
  }
  std::string error;
  const std::optional<std::filesystem::path> picture = pictures_.record_picture(*detection, error);
  std::optional<OpenFile> file;
  // `file` stays empty both when nothing was drawn and when the picture could not be opened, and
  // `error` holds the reason of whichever step failed.
  if (picture) file = open_in(picture->parent_path(), picture->filename().string(), error);
  if (!file) {
    refuse(response, 503, "the picture could not be drawn: " + error);
    return;
  }
  send_file(response, std::move(*file), "image/png");
}

void Site::api_status(Response& response) {
  send_json(response, status_json(index_.snapshot()->overview, page_file(), now_ns()));
}

void Site::api_detections(const Request& request, Response& response) {
  std::optional<RecordTime> since;
  if (request.has_param("since")) {
    since = parse_record_time(request.get_param_value("since"));
    if (!since) {
      refuse_json(response, 400,
                  "since takes a time as records give it: 2026-12-23T21:07:44+01:00, "
                  "2026-12-23T21:07:44, 2026-12-23T21:07 or 2026-12-23");
      return;
    }
  }
  std::size_t limit = kDefaultDetectionLimit;
  if (request.has_param("limit")) {
    const std::optional<std::size_t> given = count_param(request, "limit");
    // A limit out of range is refused rather than cut down, so a client does not take a shorter
    // list for the one it asked for.
    if (!given || *given < 1 || *given > kMostDetections) {
      refuse_json(response, 400,
                  "limit takes a number from 1 to " + std::to_string(kMostDetections));
      return;
    }
    limit = *given;
  }
  // `found` holds plain pointers into this snapshot. The answer therefore gets the shared pointer
  // too, which keeps the records alive while they are sent, even if the index moves on to a newer
  // snapshot.
  const std::shared_ptr<const NightSnapshot> snapshot = index_.snapshot();
  // Without `since` the list begins at the start of the night, or at 0 when that is not known.
  const std::int64_t from = since ? since->wall_s : snapshot->overview.night_start_s.value_or(0);
  std::size_t left_out = 0;
  std::vector<const DetectionSummary*> found = select_detections(
      *snapshot, from, since ? since->offset_minutes : std::nullopt, limit, left_out);
  // The vector lives as long as the answer is being sent, so its spare capacity is given back
  // first.
  found.shrink_to_fit();
  const double rate = snapshot->overview.rate_hz;
  // Since when, in the zone the request gave, or else the station's.
  const std::optional<int> zone = since && since->offset_minutes
                                      ? since->offset_minutes
                                      : snapshot->overview.utc_offset_minutes;
  auto answer =
      std::make_shared<DetectionsAnswer>(snapshot, std::move(found), left_out, from, rate, zone);
  response.set_header("Cache-Control", "no-store");
  // Taken before the call, because `answer` is moved from in it.
  const std::uint64_t length = answer->length();
  BoundedServer::send_body(response, length, "application/json", std::move(answer));
}

void Site::api_power(const Request& request, Response& response) {
  double hours = 6;
  if (request.has_param("hours")) {
    const std::string text = request.get_param_value("hours");
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), hours);
    // Written as !(hours > 0) so that "nan", which from_chars accepts, is refused too; "inf" fails
    // the upper bound. 168 hours are seven days.
    if (ec != std::errc{} || end != text.data() + text.size() || !(hours > 0) || hours > 168) {
      refuse_json(response, 400, "hours takes a number above 0 and up to 168");
      return;
    }
  }
  const std::shared_ptr<const NightSnapshot> snapshot = index_.snapshot();
  const FolderOverview& overview = snapshot->overview;
  // The span counts back from the newest power entry, not from the present, so an old folder still
  // shows its last hours.
  const std::int64_t newest = overview.latest_power ? overview.latest_power->wall_s : 0;
  // Multiplied before the cast, so fractions count: 1.5 hours give 5400 s.
  const std::int64_t since = newest - static_cast<std::int64_t>(hours * 3600);
  const std::vector<PowerSummary> entries = select_power_entries(*snapshot, since);
  send_json(response,
            power_json(entries, since, hours, overview.pass, overview.power_interval_s,
                       scanning(overview, page_file(), now_ns()), overview.utc_offset_minutes));
}

void Site::api_files(Response& response) {
  send_json(response, files_json(index_.snapshot()->overview));
}

void Site::api_pictures(Response& response) {
  // A wait of zero returns the present state at once, yet the call still asks for a new drawing
  // when the files changed.
  const NightPictures night = pictures_.night(std::chrono::milliseconds(0));
  std::vector<std::string> names;
  std::optional<std::string> candidates;
  if (!night.folder.empty()) {
    names = names_in(night.folder);
    std::string error;
    // The table is optional: if it is missing, too large or read short, `candidates` stays empty
    // and the rest of the answer is sent all the same.
    if (std::optional<OpenFile> file = open_in(night.folder, "candidates.csv", error);
        file && file->version.size <= kMostCandidatesBytes) {
      std::string text(file->version.size, '\0');
      if (pread(file->fd.get(), text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
        candidates = std::move(text);
      }
    }
  }
  send_json(response, pictures_json(night, names, index_.snapshot()->overview, candidates));
}

}  // namespace velnard::web
