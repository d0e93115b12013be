// Ties: items whose kept key bits are the same, put in the merges' order
// by their lines, then in input order.
#pragma once

#include <cstddef>

#include "keyed/keys.h"
#include "line_keys.h"
#include "sort_item.h"

/// The merges' order, then input order, for items whose keys' varying
/// bits are the same: their lines decide.
struct LineOrder {
  const char* data;
  size_t size;
  const KeyFields* fields;
  bool operator()(const SortItem& a, const SortItem& b) const {
    int c = compare_line_keys(item_content(data, size, a),
                              item_content(data, size, b), *fields);
    if (c != 0) return c < 0;
    return a.place < b.place;
  }
};

/// Puts each run of items with the same key in the merges' order: their
/// lines decide where the keys' kept bits cannot.
void order_ties(SortItem* items, size_t n, const LineOrder& order,
                size_t threads);
