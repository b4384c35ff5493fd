// The motion searches on a smooth picture whose true displacement is known. A round trip cannot see
// their faults: any vector decodes.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>

#include "common/inter_pred.h"
#include "encoder/encoder_instance.h"
#include "encoder/search/joint_search.h"
#include "encoder/search/motion_cost.h"
#include "test/unit/owned_frame.h"

using namespace vek;

namespace {

using libvek_test::OwnedFrame;

constexpr int kSide = 96;
// Counted in units of 8 pixels: the block covers pixels 40 to 55, so its centre is pixel 48, where
// the hill has its peak.
constexpr int kBlockMi = 5;  // The block is the 16x16 in the middle of the picture.
constexpr BlockSize kSize = BSZ_16X16;

// A round hill under the block. Coordinates are in eighth pels.
uint8_t hill(int x, int y) {
  // The value is 250 at the centre and falls steadily outwards, to 125 at a distance of about 9
  // pels. With no second peak, a search is not drawn to a wrong place.
  const double distance = std::hypot(x / 8.0 - kSide / 2, y / 8.0 - kSide / 2);
  return static_cast<uint8_t>(std::lround(250 / (1 + distance * distance / 80)));
}

// Pairs compare directly with the expected values, and gtest prints them readably on a failure.
std::pair<int, int> row_col(MotionVector mv) { return {mv.row, mv.col}; }

class MotionSearchTest : public ::testing::Test {
 protected:
  MotionSearchTest() {
    fill_block_metrics(cpi_.metric_fns);
    cpi_.cm.width = cpi_.cm.height = kSide;
    cpi_.cm.high_precision_mv = true;
    cpi_.diamond_search = zq5_diamond_search_sad_c;
    cpi_.sf.subpel_iterations_per_step = 2;
    // The search offsets are worked out for this stride, so each frame used as a reference must
    // share it. The tests' frames do, having the same sides.
    zq5_init3smotion_compensation(cpi_.search_sites, reference_.luma_stride);

    // Longer vectors cost a little more.
    const MvComponentCosts costs = centred(cpi_.mv_costs.eighth_pel[0]);
    // The cost pointers are centred in their tables, so negative differences are valid indices. A
    // component costs its own size: -18 costs 18.
    for (int i = -kMaxMvDifference; i <= kMaxMvDifference; ++i) {
      costs.row[i] = costs.col[i] = std::abs(i);
    }
    block_.mv_cost_stack[0] = costs;
    block_.error_per_bit = 64;
    block_.full_pel_search_count = &searches_;
    block_.exhaustive_search_count = &mesh_searches_;
    block_.mode_info_ext = &ext_;
    block_.block_ctx.mode_info = &mi_pointer_;
    zq5_set_mvcost(block_, 0, 0);
    // Vectors may reach 30 full pels from zero, which has to cover each displacement that the
    // tests plant.
    set_mv_window(block_, window_around({}, 30));

    source_.paint([](int, int x, int y) { return hill(8 * x, 8 * y); });
    block_.planes[0].source = view_of(source_);
  }

  PlaneView view_of(const Yv12Buffer& frame) const {
    return block_plane_view(frame, 0, block_.block_ctx.planes[0], kBlockMi, kBlockMi);
  }

  // Makes `mv` the block's true vector into `frame`, and shows that frame in view `index`.
  void plant(MotionVector mv, OwnedFrame& frame, int index = 0) {
    // A sample of the source reappears `mv` further on: a column of 56 moves the peak from pixel
    // 48 to 55. The hill is evaluated at the shifted place rather than interpolated, so fractional
    // vectors are exact as well.
    frame.paint([=](int, int x, int y) { return hill(8 * x - mv.col, 8 * y - mv.row); });
    block_.block_ctx.planes[0].ref_view[index] = view_of(frame);
  }

  // Starts from the zero vector and leaves its result in block_.best_mv, in full pels. `cost_list`
  // may be null if the caller needs no neighbour costs.
  void search_full_pel(MotionSearchMethod method, int first_step, int* cost_list) {
    cpi_.sf.motion_search_method = method;
    MotionVector start{};
    zq5_full_pixel_search(cpi_, block_, kSize, start, first_step, 2, cost_list, {}, INT_MAX, true);
  }

  // The order of these members matters: cpi_ refers into instance_, block_ into cpi_, and
  // mi_pointer_ holds the address of mi_.
  const std::unique_ptr<EncoderInstance> instance_ = std::make_unique<EncoderInstance>();
  EncoderInstance& cpi_ = *instance_;
  EncoderBlock& block_ = cpi_.td.block;
  OwnedFrame source_{kSide, kSide};
  OwnedFrame reference_{kSide, kSide};
  BlockModeInfo mi_{};
  BlockModeInfo* mi_pointer_ = &mi_;
  BlockModeInfoExt ext_{};
  int searches_ = 0;
  int mesh_searches_ = 0;
};

TEST_F(MotionSearchTest, EveryFullPelMethodFindsTheDisplacement) {
  for (const MotionVector planted : {MotionVector{-5, 7}, {6, -3}, {0, 1}, {0, 0}}) {
    plant(to_eighth_pel(planted), reference_);
    for (const MotionSearchMethod method :
         {MSM_NSTEP, MSM_HEX, MSM_BIG_DIAMOND, MSM_SQUARE, MSM_FAST_HEX, MSM_FAST_DIAMOND}) {
      SCOPED_TRACE(testing::Message() << "method " << int{method});
      // Undoes the narrowing below. Otherwise the column minimum of 7 left by {-5, 7} would shut
      // out the -3 of the next vector.
      set_mv_window(block_, window_around({}, 30));
      search_full_pel(method, 0, nullptr);
      EXPECT_EQ(row_col(block_.best_mv), row_col(planted));

      // In the window's corner, the left and upper neighbours have no cost.
      block_.mv_min_row = planted.row;
      block_.mv_min_col = planted.col;
      int costs[kCostListSize];
      search_full_pel(method, 0, costs);
      EXPECT_EQ(row_col(block_.best_mv), row_col(planted));
      EXPECT_EQ(costs[1], INT_MAX);
      EXPECT_EQ(costs[4], INT_MAX);
      // Entry 0 is the cost at the best vector itself; entries 2 and 3 are the two neighbours
      // still inside the window.
      EXPECT_LT(costs[0], std::min(costs[2], costs[3]));
    }
  }
}

TEST_F(MotionSearchTest, MeshReachesWhatTheDiamondCannot) {
  plant(to_eighth_pel({21, -18}), reference_);
  cpi_.sf.exhaustive_search_enabled = true;
  // The coarse mesh reaches 32 pels in steps of 4, so it has a point within 2 of the target in
  // each direction. The second, 7 pels in steps of 1, then finds the exact vector.
  cpi_.sf.mesh_steps[0] = {32, 4};
  cpi_.sf.mesh_steps[1] = {7, 1};
  // A first step of 10 leaves the diamond steps too small to cover 21 rows and 18 columns.
  search_full_pel(MSM_NSTEP, 10, nullptr);
  EXPECT_EQ(row_col(block_.best_mv), std::pair(21, -18));
  EXPECT_EQ(mesh_searches_, 1);
}

TEST_F(MotionSearchTest, ExhaustiveFormsAgree) {
  // 22 columns make two groups of eight and two of three; 14 leave single ones in the x3 form.
  for (const int distance : {11, 7}) {
    for (int col = -distance; col <= distance; ++col) {
      plant(to_eighth_pel(make_mv(2, col)), reference_);
      MotionVector expected;
      const BlockMetricFns& metric = cpi_.metric_fns[kSize];
      const int cost = zq5_full_search_sad_c(block_, {}, 2, distance, metric, {}, expected);
      // The range excludes its upper end: distance 11 tries columns -11 to 10. When the true
      // column is 11, the best that can be found is 10.
      EXPECT_EQ(row_col(expected), std::pair(2, std::min(col, distance - 1)));
      for (const Isa isa : kIsas) {
        const FullSearchFn search = kFullSearches[0].forms.of(isa);
        // The C form gave the expected values, and an instruction set may have no form of its own.
        if (isa == Isa::kC || search == nullptr) continue;
        MotionVector found;
        // The cost must agree as well as the vector, so a form cannot pass by reaching the right
        // place with a wrong sum.
        EXPECT_EQ(search(block_, {}, 2, distance, metric, {}, found), cost);
        EXPECT_EQ(row_col(found), row_col(expected)) << names_of(isa).instance;
      }
    }
  }
}

TEST_F(MotionSearchTest, EverySubpelMethodFindsTheDisplacement) {
  const struct {
    SubpelSearchFn search;
    bool upsampled;
    int tolerance;  // In eighth pels, with a cost list.
  } kMethods[] = {{zq5_find_best_sub_pixel_tree, false, 0},
                  {zq5_find_best_sub_pixel_tree, true, 0},
                  {zq5_find_best_sub_pixel_tree_pruned, false, 0},
                  {zq5_find_best_sub_pixel_tree_pruned_more, false, 0},
                  {zq5_find_best_sub_pixel_tree_pruned_evenmore, false, 1}};
  OwnedFrame upsampled(8 * kSide, 8 * kSide);
  cpi_.upsampled_refs[0].frame = upsampled;

  for (const MotionVector planted : {MotionVector{-19, 29}, {12, -10}, {1, -8}}) {
    plant(planted, reference_);
    // A sample of this picture is an eighth pel wide, so its coordinates go to the hill without
    // the factor 8.
    upsampled.paint([=](int, int x, int y) { return hill(x - planted.col, y - planted.row); });
    for (const auto& method : kMethods) {
      for (const bool with_costs : {false, true}) {
        SCOPED_TRACE(testing::Message() << "method " << &method - kMethods << ", " << with_costs);
        int costs[kCostListSize];
        // Run anew for each method, because the refinement starts from best_mv and overwrites it.
        // For {-19, 29} the nearest full-pel vector is (-2, 4), or (-16, 32) in eighth pels, which
        // leaves 3 eighths to go in each direction.
        search_full_pel(MSM_NSTEP, 6, costs);
        cpi_.subpel_search = method.search;
        cpi_.sf.upsampled_reference_search = method.upsampled;
        refine_to_subpel(cpi_, block_, RF_LAST, kBlockMi, kBlockMi, 0,
                         {.allow_high_precision = true,
                          .metric = &cpi_.metric_fns[kSize],
                          .iterations_per_step = 2,
                          .cost_list = with_costs ? costs : nullptr,
                          .block_width = 16,
                          .block_height = 16});
        EXPECT_NEAR(block_.best_mv.row, planted.row, with_costs ? method.tolerance : 0);
        EXPECT_NEAR(block_.best_mv.col, planted.col, with_costs ? method.tolerance : 0);
      }
    }
  }
}

TEST_F(MotionSearchTest, JointSearchCorrectsOneVectorAgainstTheOther) {
  OwnedFrame altref(kSide, kSide);
  plant({-18, 28}, reference_, 0);
  plant({16, -24}, altref, 1);
  mi_.ref_frames[0] = RF_LAST;
  mi_.ref_frames[1] = RF_ALTREF;
  std::ranges::fill(cpi_.scaled_ref_index, -1);
  cpi_.subpel_search = zq5_find_best_sub_pixel_tree;

  // Indexed by reference frame. The vector for RF_LAST starts 13 eighth pels off in both
  // directions, while the one for RF_ALTREF is already right.
  const MotionVector singles[kRefFrames] = {{}, {-5, 15}, {}, {16, -24}};
  MotionVector mvs[kRefFrames] = {};
  const int rate = joint_motion_search(cpi_, block_, kSize, mvs, kBlockMi, kBlockMi, singles, 0);
  EXPECT_EQ(row_col(mvs[RF_LAST]), std::pair(-18, 28));
  EXPECT_EQ(row_col(mvs[RF_ALTREF]), std::pair(16, -24));
  // With zero predictors the sizes add up to 18 + 28 and 16 + 24. Weighted, they are 38.8 and
  // 33.75, each rounded to the nearest.
  EXPECT_EQ(rate, 39 + 34);  // 46 and 40, weighted by 108/128.
  // The caller's view of the first reference must be in place again after the search.
  EXPECT_EQ(block_.block_ctx.planes[0].ref_view[0].buf, view_of(reference_).buf);
}

TEST_F(MotionSearchTest, RateOfAFarVectorNeitherLeavesTheTablesNorWraps) {
  const unsigned cost = mv_err_cost({16000, -16000}, {-16000, 16000}, block_.mv_joint_cost,
                                    block_.mv_comp_cost, 1 << 18);
  // Both components differ by 32000 and are charged as kMaxMvDifference, the end of the table. The
  // factor 1 << 18 shows up as 16 in the result.
  EXPECT_EQ(cost, 2u * kMaxMvDifference << 4);
}

}  // namespace
