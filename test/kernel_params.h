// The parameters of a conformance suite's instance, taken from a kernel family's table: one per
// kernel of the table that has a form for the instance's instruction set, in the table's order.
#pragma once

#include <bit>
#include <vector>

#include "vek_dsp/kernel_table.h"

// `make(shape, form)` builds one parameter.
template <typename Param, typename Rows, typename Make>
std::vector<Param> params_of(const Rows& rows, Isa isa, Make make) {
  std::vector<Param> params;
  for (const auto& row : rows) {
    if (const auto form = row.forms.of(isa)) params.push_back(make(row.shape, form));
  }
  return params;
}

// The base-2 logarithm of a side, which is a power of two.
constexpr int log2_of(int side) { return std::countr_zero(static_cast<unsigned>(side)); }
