// The parameters of a conformance suite's instance, taken from a kernel family's table: one per
// kernel of the table that has a form for the instance's instruction set, in the table's order.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vek_dsp/kernel_table.h"

using namespace vek;

// `make(shape, form)` builds one parameter.
template <typename Param, typename Rows, typename Make>
std::vector<Param> params_of(const Rows& rows, Isa isa, Make make) {
  std::vector<Param> params;
  for (const auto& row : rows) {
    if (const auto form = row.forms.of(isa)) params.push_back(make(row.shape, form));
  }
  return params;
}

// The same for a suite that holds each form against the row's portable one: `make(shape, portable,
// form)`. A row with no portable form is held against the first row's.
template <typename Param, typename Rows, typename Make>
std::vector<Param> paired_params_of(const Rows& rows, Isa isa, Make make) {
  std::vector<Param> params;
  for (const auto& row : rows) {
    const auto portable = row.forms.c ? row.forms.c : rows[0].forms.c;
    if (const auto form = row.forms.of(isa)) params.push_back(make(row.shape, portable, form));
  }
  return params;
}

// The forms alone, for a suite whose parameter is the kernel.
template <typename Rows>
auto forms_of(const Rows& rows, Isa isa) {
  using Kernel = typename std::remove_cvref_t<decltype(rows[0])>::KernelType;
  return params_of<Kernel*>(rows, isa, [](auto, Kernel* form) { return form; });
}

// Calls `add(row, form)` for each row of `rows` whose block is not square and that has a form for
// `isa`.
template <typename Rows, typename Add>
void for_each_rectangle(const Rows& rows, Isa isa, Add add) {
  for (const auto& row : rows) {
    const auto form = row.forms.of(isa);
    if (form != nullptr && row.shape.width != row.shape.height) add(row, form);
  }
}

// The form that dispatch picks from `row` on a processor with `isa` and every set before it: the
// form of the latest of those sets that the row has.
template <typename Row>
auto latest_form(const Row& row, Isa isa) {
  typename Row::KernelType* latest = nullptr;
  for (const Isa each : kIsas) {
    if (each > isa) break;
    if (const auto form = row.forms.of(each)) latest = form;
  }
  return latest;
}

// The row of `rows` named `name`, which must be there.
template <typename Rows>
const auto& row_named(const Rows& rows, std::string_view name) {
  const auto row = std::ranges::find_if(rows, [&](const auto& each) { return each.name == name; });
  if (row == std::end(rows)) std::abort();
  return *row;
}

// The base-2 logarithm of a side, which is a power of two.
constexpr int log2_of(int side) { return std::countr_zero(static_cast<unsigned>(side)); }
