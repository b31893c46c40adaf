/*
 * Turns the drawing services into operations on a canvas of colour indices, and keeps the palette,
 * the colours and the text cursor beside it. Entering the 16-colour mode resets these and begins
 * the presenter; going back to the start mode ends it. Between the two, present() hands the whole
 * page to the presenter, which is borrowed, not owned.
 */
#include "platform/framebuffer.h"

#include <algorithm>

namespace velnard {

namespace {

// The colours a VGA card loads when it enters the 16-colour mode.
constexpr Palette kDefaultPalette = {{{0, 0, 0},
                                      {0, 0, 42},
                                      {0, 42, 0},
                                      {0, 42, 42},
                                      {42, 0, 0},
                                      {42, 0, 42},
                                      {42, 21, 0},
                                      {42, 42, 42},
                                      {21, 21, 21},
                                      {21, 21, 63},
                                      {21, 63, 21},
                                      {21, 63, 63},
                                      {63, 21, 21},
                                      {63, 21, 63},
                                      {63, 63, 21},
                                      {63, 63, 63}}};

}  // namespace

Framebuffer::Framebuffer() : palette_(kDefaultPalette) {}

void Framebuffer::set_video_mode(int mode) {
  if (mode == kVideoMode640x480x16) {
    canvas_.clear();
    palette_ = kDefaultPalette;
    colour_ = 15;
    text_colour_ = 15;
    move_to(0, 0);
    text_row_ = text_column_ = 1;
    // Setting the mode while it is already on clears the page again but must not begin the
    // presenter a second time.
    const bool was_on = graphics_mode_;
    graphics_mode_ = true;
    if (presenter_ && !was_on) presenter_->begin(*this);
  } else if (mode == kVideoModeAtStart && graphics_mode_) {
    // The canvas is left as it is, so end() can still show the last picture.
    graphics_mode_ = false;
    if (presenter_) presenter_->end(*this);
  }
}

// Red sits in the lowest byte, then green, then blue: 0x3F0015 gives red 21, green 0, blue 63.
// Entries outside 0..15 are ignored.
void Framebuffer::remap_palette(int entry, std::uint32_t colour) {
  if (entry < 0 || entry > 15) return;
  // The DAC keeps the low 6 bits of each intensity.
  palette_[entry] = {static_cast<std::uint8_t>(colour & 63),
                     static_cast<std::uint8_t>((colour >> 8) & 63),
                     static_cast<std::uint8_t>((colour >> 16) & 63)};
}

void Framebuffer::rectangle(Shape shape, int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (shape == Shape::filled) {
    canvas_.fill(x1, y1, x2, y2, colour_);
    return;
  }
  // The outline is four fills one pixel thick, so the corners are drawn twice, in the same colour.
  canvas_.fill(x1, y1, x2, y1, colour_);
  canvas_.fill(x1, y2, x2, y2, colour_);
  canvas_.fill(x1, y1, x1, y2, colour_);
  canvas_.fill(x2, y1, x2, y2, colour_);
}

void Framebuffer::set_text_position(int row, int column) {
  text_row_ = std::clamp(row, 1, kTextRows);
  text_column_ = std::clamp(column, 1, kTextColumns);
}

void Framebuffer::output_text(const char* text) {
  // Cells go to the canvas a row's run at a time.
  unsigned char run[kTextColumns];
  int run_length = 0, run_row = 0, run_column = 0;
  // A run never outgrows its buffer, because it ends as soon as the column passes 80.
  const auto end_run = [&] {
    canvas_.cells(run_row, run_column, run, run_length, text_colour_);
    run_length = 0;
  };
  for (; *text != '\0'; ++text) {
    if (*text == '\n') {
      end_run();
      ++text_row_;
      text_column_ = 1;
      continue;
    }
    // Text past the last row is dropped; a full row wraps to the next one.
    if (text_row_ <= kTextRows) {
      if (run_length == 0) {
        run_row = text_row_;
        run_column = text_column_;
      }
      run[run_length++] = static_cast<unsigned char>(*text);
    }
    // Five characters from column 78 put three in columns 78 to 80 and two at the start of the
    // next row. The column also advances for dropped text.
    if (++text_column_ > kTextColumns) {
      end_run();
      text_column_ = 1;
      ++text_row_;
    }
  }
  end_run();
}

void Framebuffer::present(Moment moment) {
  if (presenter_ && graphics_mode_) presenter_->present(*this, moment);
}

}  // namespace velnard
