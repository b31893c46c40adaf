// What velnard-web answers: the page and its files, the live picture, the folder's files, the
// pictures drawn by velnard-view and the JSON API, behind the access token when there is one.
//
//   /  /app.js  /style.css         the page (built in)
//   /live.png                      the page picture VELNARD writes
//   /files/SD-Dec23.TXT            a record file or the power log, as written
//   /view/NAME                     a picture or table of velnard-view's newest drawing
//   /record/SD-Dec23.TXT/35.png    the picture of the record whose sky line is line 35
//   /api/...                       see api_json.h
//
// Only GET and HEAD are answered. Nothing is ever written into the observing folder.
#pragma once

#include <optional>
#include <string>

#include <httplib.h>

#include "web/api_json.h"
#include "web/bounded_server.h"
#include "web/night_index.h"
#include "web/observing_folder.h"
#include "web/picture_cache.h"

namespace velnard::web {

struct SiteSettings {
  std::optional<std::string> token;
  std::string page = "page.png";
};

class Site {
 public:
  Site(const ObservingFolder& folder, NightIndex& index, PictureCache& pictures,
       SiteSettings settings, BoundedServer& server);

 private:
  using Request = httplib::Request;
  using Response = httplib::Response;

  httplib::Server::HandlerResponse admit(const Request& request, Response& response);
  void live(Response& response);
  void folder_file(const Request& request, Response& response);
  void view_file(const Request& request, Response& response);
  void record_picture(const Request& request, Response& response);
  void api_status(Response& response);
  void api_detections(const Request& request, Response& response);
  void api_power(const Request& request, Response& response);
  void api_files(Response& response);
  void api_pictures(Response& response);

  void send_file(Response& response, OpenFile file, const std::string& type,
                 const char* cache_control = "no-cache");
  PageFile page_file() const;

  const ObservingFolder& folder_;
  NightIndex& index_;
  PictureCache& pictures_;
  const SiteSettings settings_;
  BoundedServer& server_;
};

}  // namespace velnard::web
