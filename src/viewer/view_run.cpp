#include "viewer/view_run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "viewer/csv_tables.h"
#include "viewer/night.h"
#include "viewer/pictures.h"

namespace velnard::view {

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "velnard-view: ";

std::optional<std::string> read_whole_file(const fs::path& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return std::nullopt;
  }
  return std::move(text).str();
}

void report(std::ostream& err, const fs::path& file, const std::vector<Problem>& problems) {
  for (const Problem& p : problems) {
    err << file.string() << ':' << p.line << ": " << p.message << '\n';
  }
}

// Tables are written like pictures: to a hidden file first, then put in place.
template <typename Write>
bool write_table(const fs::path& path, std::string& error, Write write) {
  const fs::path part = path.parent_path() / ("." + path.filename().string() + ".part");
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (out) write(out);
    out.close();
    if (!out) {
      error = "cannot write " + part.string() + ": " + std::strerror(errno);
      std::error_code ec;
      fs::remove(part, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(part, path, ec);
  if (!ec) return true;
  error = "cannot replace " + path.string() + ": " + ec.message();
  fs::remove(part, ec);
  return false;
}

}  // namespace

int run_view(const ViewOptions& options, std::ostream& out, std::ostream& err) {
  const fs::path& folder = options.folder;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    err << kProgram << "cannot read the folder " << folder.string() << ": "
        << (ec ? ec.message() : std::string("not a folder")) << '\n';
    return 1;
  }
  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (file_kind(name) && it->is_regular_file(ec)) names.push_back(name);
  }
  if (ec) {
    err << kProgram << "cannot read the folder " << folder.string() << ": " << ec.message() << '\n';
    return 1;
  }
  std::sort(names.begin(), names.end());

  int status = 0;
  std::size_t skipped = 0;
  std::vector<RecordFile> record_files;
  std::vector<PowerLog> power_logs;
  for (const std::string& name : names) {
    const fs::path path = (folder / name).lexically_normal();
    std::string error;
    const std::optional<std::string> text = read_whole_file(path, error);
    if (!text) {
      err << path.string() << ": cannot be read: " << error << '\n';
      status = 2;
      continue;
    }
    const std::vector<Problem>* problems = nullptr;
    if (*file_kind(name) == FileKind::kRecords) {
      record_files.push_back({name, read_record_file(*text)});
      problems = &record_files.back().contents.problems;
    } else {
      power_logs.push_back({name, read_power_log(*text)});
      problems = &power_logs.back().contents.problems;
    }
    report(err, path, *problems);
    skipped += problems->size();
    if (!problems->empty()) status = 2;
  }
  if (names.empty()) {
    err << kProgram << "no record files (SD-*.TXT) and no power log (POWRDATA.TXT) in "
        << folder.string() << '\n';
    return 0;
  }
  // Record files in the order of their first records: SD-Apr01 after SD-Mar31.
  const auto first_time = [](const RecordFile& f) {
    return f.contents.detections.empty() ? INT64_MAX
                                         : wall_seconds(f.contents.detections.front().time);
  };
  std::stable_sort(
      record_files.begin(), record_files.end(),
      [&](const RecordFile& a, const RecordFile& b) { return first_time(a) < first_time(b); });

  const fs::path out_dir = output_folder(options);
  fs::create_directories(out_dir, ec);
  if (ec) {
    err << kProgram << "cannot make the folder " << out_dir.string() << ": " << ec.message()
        << '\n';
    return 1;
  }
  std::string error;
  if (!pictures_available(error)) {
    err << kProgram << error << '\n';
    return 1;
  }
  std::size_t pictures = 0;
  std::size_t records = 0;
  std::size_t entries = 0;
  const auto failed = [&] {
    err << kProgram << error << '\n';
    return 1;
  };
  for (const RecordFile& file : record_files) {
    const std::vector<Detection>& detections = file.contents.detections;
    if (detections.empty()) continue;
    for (std::size_t i = 0; i < detections.size(); ++i) {
      const fs::path path = out_dir / detection_picture_name(file.name, i + 1, detections.size());
      if (!draw_detection(path, detections[i], options.rate_hz, error)) return failed();
    }
    if (!draw_overview(out_dir / overview_picture_name(file.name), file.name, detections,
                       options.rate_hz, error)) {
      return failed();
    }
    pictures += detections.size() + 1;
    records += detections.size();
  }
  for (const PowerLog& log : power_logs) {
    if (log.contents.entries.empty()) continue;
    if (!draw_power_log(out_dir / overview_picture_name(log.name), log.name, log.contents.entries,
                        error)) {
      return failed();
    }
    ++pictures;
    entries += log.contents.entries.size();
  }
  if (options.csv) {
    if (!write_table(out_dir / "detections.csv", error,
                     [&](std::ostream& table) {
                       write_detection_table(table, record_files, options.rate_hz);
                     }) ||
        !write_table(out_dir / "power.csv", error,
                     [&](std::ostream& table) { write_power_table(table, power_logs); })) {
      return failed();
    }
  }
  out << kProgram << pictures << (pictures == 1 ? " picture" : " pictures")
      << (options.csv ? " and 2 tables" : "") << " in " << out_dir.string() << " (" << records
      << (records == 1 ? " record, " : " records, ") << entries
      << (entries == 1 ? " power-log entry" : " power-log entries");
  if (skipped > 0) {
    out << "; " << skipped << (skipped == 1 ? " damaged part" : " damaged parts") << " skipped";
  }
  out << ")\n";
  return status;
}

}  // namespace velnard::view
