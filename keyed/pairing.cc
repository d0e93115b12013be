#include "pairing.h"

#include "keys.h"
#include "line_source.h"
#include "report.h"

bool open_inputs(LineSource* left, LineSource* right, const char* path_l,
                 const char* path_r, Output* out, const Reporter* r) {
  bool opened_l = line_source_open(left, path_l, out);
  if (!opened_l) report_input_error(r, left);
  bool opened_r = line_source_open(right, path_r, out);
  if (!opened_r) report_input_error(r, right);
  return opened_l && opened_r;
}

bool report_read_failure(const LineSource* s, const Reporter* r) {
  report_input_error(r, s);
  return true;
}

bool cut_both_keys(const LineSource* left, std::string_view line_l,
                   const int32_t* starts_l, std::string_view* keys_l,
                   const LineSource* right, std::string_view line_r,
                   const int32_t* starts_r, std::string_view* keys_r,
                   const int32_t* lengths, int n, const Reporter* r) {
  for (int i = 0; i < n; ++i) {
    if (!cut_field(line_l, starts_l[i], lengths[i], &keys_l[i])) {
      report_short_line(r, left, i, starts_l[i], lengths[i], line_l.size());
      return false;
    }
    if (!cut_field(line_r, starts_r[i], lengths[i], &keys_r[i])) {
      report_short_line(r, right, i, starts_r[i], lengths[i], line_r.size());
      return false;
    }
  }
  return true;
}
