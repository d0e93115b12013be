/*
 * Opens the left and right inputs and hands their errors to the reporter.
 */
#include "pairing.h"

#include "keys.h"
#include "line_source.h"
#include "report.h"

bool open_inputs(LineSource* left, LineSource* right, const char* path_l,
                 const char* path_r, Output* out, const Reporter* r) {
  bool opened_l = line_source_open(left, path_l, out);
  if (!opened_l) report_input_error(r, left);
  // Tried even if the left failed, so one run reports both errors.
  bool opened_r = line_source_open(right, path_r, out);
  if (!opened_r) report_input_error(r, right);
  return opened_l && opened_r;
}

bool report_read_failure(const LineSource* s, const Reporter* r) {
  report_input_error(r, s);
  return true;
}
