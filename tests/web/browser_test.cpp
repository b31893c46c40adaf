// A real browser on the page, served from a folder that a running scan is writing.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>

#include "web/chromium.h"
#include "web/web_support.h"

namespace velnard::web {
namespace {

using namespace testing;

constexpr int kWidth = 1280;
constexpr int kHeight = 1000;

// Four bytes a pixel, rows from the top with no padding. Width and height are set only once libpng
// has finished reading, so a failed decode leaves them at 0 even if rgba has already been sized.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

Picture decode(const std::string& png) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return picture;
  image.format = PNG_FORMAT_RGBA;
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
  }
  png_image_free(&image);
  return picture;
}

// Pixels that differ between two pictures within a rectangle.
int differences(const Picture& a, const Picture& b, int x0, int y0, int w, int h) {
  int count = 0;
  // Clipping against both pictures lets a rectangle hang over the right or bottom edge; x0 and y0
  // must not be negative.
  for (int y = y0; y < y0 + h && y < a.height && y < b.height; ++y) {
    for (int x = x0; x < x0 + w && x < a.width && x < b.width; ++x) {
      // The row length comes from a alone, so both pictures must be equally wide, which the test
      // asserts before it calls this. At width 1400, pixel (10, 2) begins at (2 * 1400 + 10) * 4 =
      // 11240.
      const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 4;
      // A pixel counts once however many of its colours differ, and alpha is not compared.
      count += a.rgba[at] != b.rgba[at] || a.rgba[at + 1] != b.rgba[at + 1] ||
               a.rgba[at + 2] != b.rgba[at + 2];
    }
  }
  return count;
}

void keep(const std::string& png, const std::string& name) {
  fs::create_directories(VELNARD_SCREENSHOT_DIR);
  std::ofstream(fs::path(VELNARD_SCREENSHOT_DIR) / name, std::ios::binary) << png;
}

TEST(Browser, TheLivePageAndTonightsDetectionsFollowARunningScan) {
  const fs::path folder = fresh_folder("browser");
  BackgroundScan scan(folder);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The wait also ends at the deadline, so the assertion after it is what tells a slow scan from a
  // ready one.
  while (!(fs::exists(folder / "page.png") && fs::exists(folder / "SD-Dec23.TXT")) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(folder / "SD-Dec23.TXT"));
  WebProcess web(folder);
  ASSERT_TRUE(web.ready()) << web.output();

  Chromium chromium(kWidth, kHeight);
  const std::string tab = chromium.open_tab(kWidth, kHeight);
  // Enabled before navigating, so that errors logged while the page loads are among the events
  // examined at the end.
  chromium.call("Log.enable", {}, tab);
  chromium.call("Page.navigate", {{"url", web.url("/")}}, tab);
  chromium.wait_event("Page.loadEventFired");
  const std::string live = "document.getElementById('live-page')";
  const std::string rows = "document.querySelectorAll('#detections tbody tr').length";
  // naturalWidth is 0 until the image has loaded, so 640 shows that a picture has arrived and not
  // just its element.
  ASSERT_TRUE(chromium.wait_for(tab, live + ".naturalWidth === 640 && " + rows + " > 0", 30));
  // Compared again after the update: an unchanged value is the test's evidence that the page was
  // not reloaded.
  const std::string loaded_at = chromium.evaluate(tab, "document.body.dataset.loadedAt");
  const std::string first_version = chromium.evaluate(tab, live + ".dataset.version");
  const std::string first_newest =
      chromium.evaluate(tab, "document.querySelector('#detections tbody tr').dataset.id");
  const std::string first = chromium.screenshot(tab);
  keep(first, "live-1.png");

  // The scan goes on: a newer picture replaces the old one in place, newer detections come
  // on top, and the page is never loaded again.
  ASSERT_TRUE(chromium.wait_for(
      tab,
      live + ".dataset.version !== '" + first_version + "' && " + live +
          ".complete && document.querySelector('#detections tbody tr').dataset.id !== '" +
          first_newest + "'",
      30));
  const std::string second = chromium.screenshot(tab);
  keep(second, "live-2.png");
  EXPECT_EQ(chromium.evaluate(tab, "document.body.dataset.loadedAt"), loaded_at);
  // Dataset values are strings in the page, hence the conversion before comparing.
  EXPECT_GE(std::stoi(chromium.evaluate(tab, live + ".dataset.swaps").get<std::string>()), 2);
  EXPECT_TRUE(chromium.evaluate(tab,
                                "/scanning/.test(document.getElementById('scan-state')"
                                ".textContent)"));

  const Picture a = decode(first), b = decode(second);
  ASSERT_EQ(a.width, kWidth);
  ASSERT_EQ(b.width, kWidth);
  const nlohmann::json box = nlohmann::json::parse(
      chromium.evaluate(tab, "JSON.stringify(" + live + ".getBoundingClientRect())")
          .get<std::string>());
  // The rectangle is relative to the viewport, so at scale 1 it can be used directly as screenshot
  // pixels; fractions are cut off on conversion to int.
  const int x = box["x"], y = box["y"], w = box["width"], h = box["height"];
  EXPECT_EQ(w, 640);
  EXPECT_GT(differences(a, b, x, y, w, h), 1000) << "the live picture did not change";

  // A detection opens its spectrum picture.
  chromium.evaluate(tab, "document.querySelector('#detections tbody tr').click()");
  ASSERT_TRUE(chromium.wait_for(tab,
                                "document.getElementById('spectrum').open && "
                                "document.getElementById('spectrum-picture').naturalWidth === 1280",
                                30));
  keep(chromium.screenshot(tab), "spectrum.png");

  // Events pile up in the driver while it waits for answers, so this covers what arrived during
  // the whole test.
  EXPECT_TRUE(chromium.events("Runtime.exceptionThrown").empty());
  for (const nlohmann::json& entry : chromium.events("Log.entryAdded")) {
    EXPECT_NE(entry["params"]["entry"]["level"], "error") << entry.dump();
  }
  EXPECT_EQ(scan.stop().status, 0);
  fs::remove_all(folder);
}

// A finished night whose scan was stopped during a channel, as a user looks at it the next
// morning on a wide screen and on a phone.
TEST(Browser, AFinishedNightReadsWellWideAndOnAPhone) {
  const fs::path folder = fresh_folder("finished");
  copy_folder(demo_night(), folder);
  // The last channels never came: the scan was stopped during the one before them, whose
  // power is that of fewer blocks.
  std::string log = slurp(folder / "POWRDATA.TXT");
  for (int i = 0; i < 20; ++i)
    log.erase(log.rfind('\n', log.size() - 2) + 1);
  const std::size_t power = log.rfind("Power:") + 6;
  log.replace(power, 12, "      410.00");
  std::ofstream(folder / "POWRDATA.TXT", std::ios::trunc) << log;
  for (const auto& entry : fs::directory_iterator(folder))
    fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  WebProcess web(folder);
  ASSERT_TRUE(web.ready()) << web.output();

  Chromium chromium(kWidth, kHeight);
  struct Screen {
    const char* name;
    int width, height;
    bool phone;
  };
  for (const Screen& screen : {Screen{"1280", 1280, 900, false}, Screen{"390", 390, 844, true}}) {
    SCOPED_TRACE(screen.name);
    const std::string tab = chromium.open_tab(screen.width, screen.height, screen.phone);
    chromium.call("Page.navigate", {{"url", web.url("/")}}, tab);
    const auto ask = [&](const std::string& expression) {
      return chromium.evaluate(tab, expression);
    };
    ASSERT_TRUE(chromium.wait_for(tab,
                                  "document.querySelectorAll('#candidates tbody tr').length === 3 "
                                  "&& document.querySelectorAll('#detections tbody tr').length > 0 "
                                  "&& document.getElementById('power-plot').dataset.points > 0 "
                                  "&& document.getElementById('live-page').naturalWidth === 640",
                                  60));
    keep(chromium.full_page_screenshot(tab), "night-" + std::string(screen.name) + ".png");
    // And each part as the screen shows it.
    for (const char* part : {"tonight", "power", "night"}) {
      ask(std::string("document.getElementById('") + part + "').scrollIntoView()");
      keep(chromium.screenshot(tab), "night-" + std::string(screen.name) + "-" + part + ".png");
    }

    // Nothing wider than the screen: tables scroll inside themselves.
    EXPECT_EQ(ask("document.documentElement.scrollWidth <= window.innerWidth"), true)
        << ask("document.documentElement.scrollWidth");
    EXPECT_EQ(ask("/no update/.test(document.getElementById('scan-state').textContent)"), true);
    EXPECT_EQ(ask("document.getElementById('candidates-state').textContent"),
              "1 sky candidate, 2 interference; click one for its picture and why");
    EXPECT_EQ(ask("[...document.querySelectorAll('#candidates th')].map(t => t.textContent)"
                  ".join('|')"),
              "#|class|first heard (UTC+00:00)|heard for|MHz|drift Hz/s|SNR|RA h|Dec °|"
              "confirmed by");
    EXPECT_EQ(ask("document.querySelector('#candidates td:nth-child(5)').textContent"),
              "1420.005993");
    if (!screen.phone) {
      // Every column of both tables in sight, none cut.
      for (const char* table : {"candidates", "detections"}) {
        EXPECT_EQ(ask(std::string("(t => t.scrollWidth <= t.parentElement.clientWidth && "
                                  "t.getBoundingClientRect().right <= window.innerWidth)"
                                  "(document.getElementById('") +
                      table + "'))"),
                  true)
            << table;
      }
    }
    // The plot drawn at the size it is shown, its text as large as the page's; the visit
    // cut short marked, and the axis held to the whole visits.
    EXPECT_EQ(ask("(c => c.width === Math.round(c.clientWidth * devicePixelRatio))"
                  "(document.getElementById('power-plot'))"),
              true);
    EXPECT_EQ(ask("document.getElementById('power-plot').dataset.cutShort"), "1");
    EXPECT_GT(
        std::stod(ask("document.getElementById('power-plot').dataset.low").get<std::string>()),
        500);

    // A candidate opens its own view with its picture and every column.
    ask("document.querySelector('#candidates tbody tr').click()");
    ASSERT_TRUE(chromium.wait_for(tab,
                                  "document.getElementById('candidate').open && "
                                  "document.getElementById('candidate-picture').naturalWidth > 0",
                                  30));
    EXPECT_EQ(ask("/beam's drift/.test(document.getElementById('candidate-reason').textContent)"),
              true);
    // Named as velnard-net names it: FILE:LINE:BIN of its first record.
    EXPECT_EQ(ask("/^#\\d+ — SD-Dec23\\.TXT:\\d+:\\d+ — /.test("
                  "document.getElementById('candidate-title').textContent)"),
              true)
        << ask("document.getElementById('candidate-title').textContent");
    keep(chromium.screenshot(tab), "candidate-" + std::string(screen.name) + ".png");
  }
  EXPECT_TRUE(chromium.events("Runtime.exceptionThrown").empty());
  fs::remove_all(folder);
}

}  // namespace
}  // namespace velnard::web
