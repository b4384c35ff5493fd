/*
 * Allocates the refresh record and its two per-unit maps as one lifetime, in the state the first
 * frame's walk expects.
 */
#include "encoder/rate/cyclic_refresh_state.h"

#include <cstddef>
#include <cstring>

#include "codec_api/vek_mem.h"
#include "common/quant_lookup.h"

namespace vek {

CyclicRefreshState* zq5_cyclic_refresh_alloc(int mi_rows, int mi_cols) {
  auto* state = static_cast<CyclicRefreshState*>(vek_calloc(1, sizeof(CyclicRefreshState)));
  if (!state) return nullptr;
  const size_t units = static_cast<size_t>(mi_rows) * mi_cols;
  // Zero marks every unit a candidate.
  state->refresh_map = static_cast<int8_t*>(vek_calloc(units, 1));
  state->last_coded_q = static_cast<uint8_t*>(vek_malloc(units));
  if (!state->refresh_map || !state->last_coded_q) {
    zq5_cyclic_refresh_free(state);
    return nullptr;
  }
  // The highest index keeps an uncoded unit from passing as already well coded when a superblock
  // is considered.
  std::memset(state->last_coded_q, kMaxQIndex, units);
  return state;
}

void zq5_cyclic_refresh_free(CyclicRefreshState* state) {
  if (!state) return;
  vek_free(state->refresh_map);
  vek_free(state->last_coded_q);
  vek_free(state);
}

// Stays 0 until a frame sets up its boost segments.
int zq5_cyclic_refresh_get_rdmult(const CyclicRefreshState& state) { return state.rdmult; }

}  // namespace vek
