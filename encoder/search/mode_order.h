// The candidates of the inter mode decisions, the likeliest first. Thresholds and their adaptive
// factors are indexed like these tables.
#pragma once

#include "common/enums.h"
#include "encoder/search/rd.h"

namespace vek {

struct ModeCandidate {
  PredictionMode mode;
  RefFrame refs[2];
};

// For blocks of 8x8 and more.
inline constexpr ModeCandidate zq5_mode_order[kModeCandidates] = {
    {PM_NEAREST_MV, {RF_LAST, RF_NONE}},   {PM_NEAREST_MV, {RF_ALTREF, RF_NONE}},
    {PM_NEAREST_MV, {RF_GOLDEN, RF_NONE}}, {PM_DC, {RF_INTRA, RF_NONE}},

    {PM_NEW_MV, {RF_LAST, RF_NONE}},       {PM_NEW_MV, {RF_ALTREF, RF_NONE}},
    {PM_NEW_MV, {RF_GOLDEN, RF_NONE}},

    {PM_NEAR_MV, {RF_LAST, RF_NONE}},      {PM_NEAR_MV, {RF_ALTREF, RF_NONE}},
    {PM_NEAR_MV, {RF_GOLDEN, RF_NONE}},

    {PM_ZERO_MV, {RF_LAST, RF_NONE}},      {PM_ZERO_MV, {RF_GOLDEN, RF_NONE}},
    {PM_ZERO_MV, {RF_ALTREF, RF_NONE}},

    {PM_NEAREST_MV, {RF_LAST, RF_ALTREF}}, {PM_NEAREST_MV, {RF_GOLDEN, RF_ALTREF}},
    {PM_TM, {RF_INTRA, RF_NONE}},

    {PM_NEAR_MV, {RF_LAST, RF_ALTREF}},    {PM_NEW_MV, {RF_LAST, RF_ALTREF}},
    {PM_NEAR_MV, {RF_GOLDEN, RF_ALTREF}},  {PM_NEW_MV, {RF_GOLDEN, RF_ALTREF}},
    {PM_ZERO_MV, {RF_LAST, RF_ALTREF}},    {PM_ZERO_MV, {RF_GOLDEN, RF_ALTREF}},

    {PM_H, {RF_INTRA, RF_NONE}},           {PM_V, {RF_INTRA, RF_NONE}},
    {PM_D135, {RF_INTRA, RF_NONE}},        {PM_D207, {RF_INTRA, RF_NONE}},
    {PM_D153, {RF_INTRA, RF_NONE}},        {PM_D63, {RF_INTRA, RF_NONE}},
    {PM_D117, {RF_INTRA, RF_NONE}},        {PM_D45, {RF_INTRA, RF_NONE}},
};

// For blocks below 8x8, whose sub-blocks choose their own modes.
inline constexpr RefFrame zq5_ref_order[kSub8x8Candidates][2] = {
    {RF_LAST, RF_NONE},   {RF_GOLDEN, RF_NONE},   {RF_ALTREF, RF_NONE},
    {RF_LAST, RF_ALTREF}, {RF_GOLDEN, RF_ALTREF}, {RF_INTRA, RF_NONE},
};

}  // namespace vek
