// The backends one variable chooses among (VELNARD_AUDIO, VELNARD_COMn,
// VELNARD_SDR, VELNARD_SCREEN, VELNARD_CLOCK), each a constant row of its
// service's table:
//
//   name     what a value names it by: sim, wav (wav:PATH), hamlib (hamlib:MODEL...)
//   takes    the name alone, the name with an argument after ':', or every value
//            no other row takes (a tty's PATH)
//   forms    the forms --help and the manual list
//   uses     how a refusal lists it, where that says more than the forms
//   help     what the backend is, as a phrase of the variable's help
//   parse    checks the argument and reads it into the service's choice
//   make     builds the backend as the PC is assembled
//   traits   what the PC must know of it before anything is made
//
// The environment is read, --help is written and the PC is assembled from these
// tables, and the manual is checked against them: a new backend is its own
// files and one row.
#pragma once

#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velnard {

enum class Takes {
  word,              // NAME: sim
  argument,          // NAME:ARGUMENT: wav:PATH
  word_or_argument,  // NAME or NAME:ARGUMENT: alsa, alsa:DEVICE
  anything_else,     // any value that no other row takes: PATH
};

// A row's few texts (its forms, say); the unused ones stay empty.
struct Texts {
  static constexpr std::size_t kMost = 4;
  std::string_view items[kMost] = {};

  constexpr const std::string_view* begin() const { return items; }
  constexpr const std::string_view* end() const {
    const std::string_view* end = items;
    while (end != items + kMost && !end->empty())
      ++end;
    return end;
  }
  constexpr bool empty() const { return items[0].empty(); }
};

// The value a variable was given, for a row's parse to word its refusal.
struct Value {
  std::string_view variable;  // VELNARD_COM2
  std::string_view text;      // all of the value
  std::string uses;           // what the variable takes, as a refusal lists it

  // "velnard: VARIABLE=TEXT is not usable; use USES"
  std::string not_usable() const;
  // "velnard: VARIABLE=TEXT is not usable: WHY"
  std::string not_usable(std::string_view why) const;
};

// The traits of a service whose PC needs to know nothing of a backend before it is made.
struct NoTraits {};

// One row; `Choice` is what its service reads a value into (with the row in
// `backend` and the argument in `argument`), `Make` its factory.
template <typename Choice, typename Make, typename Traits = NoTraits>
struct Backend {
  std::string_view name = {};
  Takes takes = Takes::word;
  Texts forms = {};
  Texts uses = {};  // none: the forms
  std::string_view help = {};
  // The argument of NAME standing alone (Takes::word_or_argument).
  std::string_view default_argument = {};
  // The values it takes, for a row that no one name gives (the whole value is
  // its argument); null: those its name gives.
  bool (*claims)(std::string_view text) = nullptr;
  // Null: any argument will do.
  std::optional<std::string> (*parse)(const Value& value, Choice& choice) = nullptr;
  Make make = nullptr;
  Traits traits = {};
};

// "a, b or c". When the item before the "or" is a phrase, a comma ends it, so
// that the last item does not read as part of it: "a window, a PNG file
// replaced at most once a second, or nowhere".
std::string alternatives(std::span<const std::string_view> items);

template <typename Row>
concept BackendRow = requires(const Row& row) {
  { row.name } -> std::convertible_to<std::string_view>;
  { row.help } -> std::convertible_to<std::string_view>;
  row.forms.begin();
  row.uses.begin();
};

// All forms of the table, as --help lists them: "window | png:PATH | none".
template <BackendRow Row>
std::string forms_of(std::span<const Row> rows) {
  std::string text;
  for (const Row& row : rows) {
    for (std::string_view form : row.forms)
      text += (text.empty() ? "" : " | ") + std::string(form);
  }
  return text;
}

// What each row is, as one phrase: "a window, a PNG file ..., or nowhere".
template <BackendRow Row>
std::string phrases_of(std::span<const Row> rows) {
  std::vector<std::string_view> phrases;
  for (const Row& row : rows)
    phrases.push_back(row.help);
  return alternatives(phrases);
}

// The forms of the rows `keep` keeps, as a refusal lists them: "png:PATH or none".
template <BackendRow Row, typename Keep>
std::string uses_of(std::span<const Row> rows, Keep keep) {
  std::vector<std::string_view> uses;
  for (const Row& row : rows) {
    if (!keep(row)) continue;
    for (std::string_view use : row.uses.empty() ? row.forms : row.uses)
      uses.push_back(use);
  }
  return alternatives(uses);
}

template <BackendRow Row>
std::string uses_of(std::span<const Row> rows) {
  return uses_of(rows, [](const Row&) { return true; });
}

// The argument `text` has when it names `row` by its name (or as its claims
// say); none when it does not. A row that takes anything else is left to the end.
template <BackendRow Row>
std::optional<std::string_view> argument_for(const Row& row, std::string_view text) {
  if (row.claims) return row.claims(text) ? std::optional(text) : std::nullopt;
  if (row.takes == Takes::anything_else) return std::nullopt;
  if (text == row.name) {
    if (row.takes == Takes::argument) return std::nullopt;
    return row.default_argument;
  }
  if (row.takes == Takes::word || !text.starts_with(row.name) ||
      text.substr(row.name.size(), 1) != ":") {
    return std::nullopt;
  }
  return text.substr(row.name.size() + 1);
}

// The row of `rows` that `text` names, with its argument, read into `choice`
// (its `backend` and `argument`, and whatever the row's parse reads). On a
// value that no row takes, or that its row refuses, the one-line message.
template <BackendRow Row, typename Choice>
std::optional<std::string> choose(std::span<const Row> rows, std::string_view variable,
                                  std::string_view text, Choice& choice) {
  const Value value{variable, text, uses_of(rows)};
  const Row* taker = nullptr;
  std::optional<std::string_view> argument;
  for (const Row& row : rows) {
    if ((argument = argument_for(row, text))) {
      taker = &row;
      break;
    }
  }
  for (const Row& row : rows) {
    if (taker) break;
    if (row.takes == Takes::anything_else) {
      taker = &row;
      argument = text;
    }
  }
  if (!taker) return value.not_usable();
  // NAME: with nothing after it is no value, unless the row words its own refusal.
  if (argument->empty() && text.ends_with(':') && !taker->parse) return value.not_usable();
  choice = Choice{};
  choice.backend = taker;
  choice.argument = std::string(*argument);
  if (taker->parse) return taker->parse(value, choice);
  return std::nullopt;
}

}  // namespace velnard
