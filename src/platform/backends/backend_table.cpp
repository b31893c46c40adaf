/*
 * Words the refusal of a variable's value and joins alternatives into one readable phrase.
 */
#include "platform/backends/backend_table.h"

namespace velnard {

namespace {

std::string refusal(const Value& value) {
  return "velnard: " + std::string(value.variable) + "=" + std::string(value.text) +
         " is not usable";
}

}  // namespace

std::string Value::not_usable() const {
  return refusal(*this) + "; use " + uses;
}

std::string Value::not_usable(std::string_view why) const {
  return refusal(*this) + ": " + std::string(why);
}

std::string alternatives(std::span<const std::string_view> items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + 1 < items.size()) {
      text += i == 0 ? "" : ", ";
    } else if (i > 0) {
      // Just the item before the last is checked for a space: "a b" and "c" give "a b, or c", but
      // "x" and "y" give "x or y".
      text += items[i - 1].find(' ') != std::string_view::npos ? ", or " : " or ";
    }
    text += items[i];
  }
  return text;
}

}  // namespace velnard
