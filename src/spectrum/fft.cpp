#include "spectrum/fft.h"

namespace velnard {

FftBuffer& fft_buffer() {
  static FftBuffer buffer{};
  return buffer;
}

void fft_in_place() {}

}  // namespace velnard
