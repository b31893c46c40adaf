// Reads a CSV table with a header line into rows of named fields; a field may be quoted,
// with "" for a quote inside it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velnard::testing {

struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::map<std::string, std::string>> rows;
  bool rows_match_header = true;  // every row has as many fields as the header
};

inline std::vector<std::vector<std::string>> csv_records(const std::string& text) {
  std::vector<std::vector<std::string>> records(1);
  std::string field;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    any = true;
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().push_back(field);
      field.clear();
    } else if (c == '\n') {
      records.back().push_back(field);
      field.clear();
      records.emplace_back();
      any = false;
    } else {
      field += c;
    }
  }
  if (any) {
    records.back().push_back(field);
  } else {
    records.pop_back();
  }
  return records;
}

inline CsvTable read_csv(const std::string& text) {
  CsvTable table;
  std::vector<std::vector<std::string>> records = csv_records(text);
  if (records.empty()) return table;
  table.header = records.front();
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (records[r].size() != table.header.size()) table.rows_match_header = false;
    std::map<std::string, std::string> row;
    for (std::size_t i = 0; i < records[r].size() && i < table.header.size(); ++i)
      row[table.header[i]] = records[r][i];
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace velnard::testing
