// Probability updates in the compressed header: a flag and, when it is set, a short code for the
// new probability relative to the old. With them, the encoder's searches for updates that pay.
//
// Savings are in 1/512 bit, net of the update's own cost times `weight`, and 0 when nothing pays.
#pragma once

#include <cstdint>

#include "vek_dsp/merthboolreader.h"
#include "vek_dsp/merthboolwriter.h"
#include "vek_dsp/prob.h"

namespace vek {

// The probability that the flag announces no update.
inline constexpr uint8_t kDiffUpdateProb = 252;

// Reads the flag and, when it is set, replaces `prob`.
void zq5_diff_update_prob_(BoolReader& reader, uint8_t& prob);

// Writes the code of a code index, 0..253.
void encode_term_subexp(BoolWriter& writer, int index);

// Writes the code, without the flag, that turns `old_prob` into the different `new_prob`.
void zq5_write_prob_diff_update(BoolWriter& writer, uint8_t new_prob, uint8_t old_prob);

// Tries every probability from `best_prob` towards `old_prob` and leaves the winner in `best_prob`,
// which becomes `old_prob` when none pays. `update_prob` is the probability of the flag.
int zq5_prob_diff_update_savings_search(const uint32_t counts[2], uint8_t old_prob,
                                        uint8_t& best_prob, uint8_t update_prob, int weight);

// The same for a pivot, `step` at a time. `counts` holds the branch counts of all 11 nodes of the
// token tree, and `tails` is zq5_pareto8_full.
int zq5_prob_diff_update_savings_search_model(const uint32_t counts[][2], uint8_t old_prob,
                                              uint8_t& best_prob, uint8_t update_prob, int step,
                                              int weight, const ModelTailTable& tails);

// Writes the flag and, when an update pays, its code; `prob` then takes the new value.
void zq5_cond_prob_diff_update(BoolWriter& writer, uint8_t& prob, const uint32_t counts[2],
                               int weight);

// What zq5_cond_prob_diff_update would save.
int zq5_cond_prob_diff_update_savings(uint8_t prob, const uint32_t counts[2], int weight);

// Raw bits: whether `value` is nonzero and, if so, its sign and |value| - 1 in `magnitude_bits`.
void vek_write_primitive_symmetric(BoolWriter& writer, int value, int magnitude_bits);

}  // namespace vek
