// Makes the encoder and decoder wrappers of a codec, and the bases of suites that take a factory as
// their first parameter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <tuple>

#include "codec_api/zq5_decoder.h"
#include "codec_api/zq5_encoder.h"
#include "test/decode_test_driver.h"
#include "test/encode_test_driver.h"

namespace libvek_test {

// The wrappers that it makes are not yet initialised.
class CodecFactory {
 public:
  virtual ~CodecFactory() = default;

  // Has no flags argument; the ZQ5 factory forwards it to the overload below with flags of 0.
  virtual std::unique_ptr<Decoder> CreateDecoder(vek_codec_dec_cfg cfg,
                                                 uint64_t deadline) const = 0;
  virtual std::unique_ptr<Decoder> CreateDecoder(vek_codec_dec_cfg cfg, uint64_t flags,
                                                 uint64_t deadline) const = 0;
  // The factory does not look at `stats` but hands the pointer on to the wrapper's constructor.
  virtual std::unique_ptr<Encoder> CreateEncoder(vek_codec_enc_cfg cfg, uint64_t deadline,
                                                 uint64_t init_flags,
                                                 TwopassStatsStore* stats) const = 0;
  // Failure comes back as a status rather than as a failed expectation, so a caller has to check
  // it before it reads `cfg`.
  virtual vek_codec_err_t DefaultEncoderConfig(vek_codec_enc_cfg* cfg, int usage) const = 0;
};

// Keeps addresses out of test listings, so that they are the same on every run.
inline void PrintTo(const CodecFactory*, std::ostream* out) { *out << "codec"; }

// The factory is element 0 of the tuple and the suite's own parameter is element 1.
// ZQ5_INSTANTIATE_TEST_SUITE builds its tuples in the same order.
template <typename T1>
class CodecTestWithParam : public testing::TestWithParam<std::tuple<const CodecFactory*, T1>> {};

// Takes two generators after the fixture in ZQ5_INSTANTIATE_TEST_SUITE; their values are elements
// 1 and 2 of the tuple.
template <typename T1, typename T2>
class CodecTestWith2Params
    : public testing::TestWithParam<std::tuple<const CodecFactory*, T1, T2>> {};

template <typename T1, typename T2, typename T3>
class CodecTestWith3Params
    : public testing::TestWithParam<std::tuple<const CodecFactory*, T1, T2, T3>> {};

// Adds nothing to Decoder but the choice of interface record. The inherited constructors let the
// factory pass its arguments straight through.
class ZQ5Decoder : public Decoder {
 public:
  using Decoder::Decoder;

 protected:
  const CodecInterfaceRecord* CodecInterface() const override { return &vek_codec_zq5_dx_algo; }
};

class ZQ5Encoder : public Encoder {
 public:
  using Encoder::Encoder;

 protected:
  const CodecInterfaceRecord* CodecInterface() const override { return &vek_codec_zq5_cx_algo; }
};

// Holds no state, so the single const instance below can serve every test that takes a factory.
class ZQ5CodecFactory : public CodecFactory {
 public:
  std::unique_ptr<Decoder> CreateDecoder(vek_codec_dec_cfg cfg, uint64_t deadline) const override {
    // The third argument selects the other overload, so this does not call itself.
    return CreateDecoder(cfg, 0, deadline);
  }

  std::unique_ptr<Decoder> CreateDecoder(vek_codec_dec_cfg cfg, uint64_t flags,
                                         uint64_t deadline) const override {
    return std::make_unique<ZQ5Decoder>(cfg, flags, deadline);
  }

  std::unique_ptr<Encoder> CreateEncoder(vek_codec_enc_cfg cfg, uint64_t deadline,
                                         uint64_t init_flags,
                                         TwopassStatsStore* stats) const override {
    return std::make_unique<ZQ5Encoder>(cfg, deadline, init_flags, stats);
  }

  // Asks the interface record directly, so a configuration can be had, and changed, before an
  // encoder exists.
  vek_codec_err_t DefaultEncoderConfig(vek_codec_enc_cfg* cfg, int usage) const override {
    return vek_codec_enc_config_default(&vek_codec_zq5_cx_algo, cfg, usage);
  }
};

// Has internal linkage, so each source file that includes this header gets its own copy, at its
// own address.
static const ZQ5CodecFactory kZQ5;

}  // namespace libvek_test

// Instantiates a suite, under the prefix ZQ5, over kZQ5 and every combination of the generators.
#define ZQ5_INSTANTIATE_TEST_SUITE(fixture, ...)                                              \
  INSTANTIATE_TEST_SUITE_P(                                                                   \
      ZQ5, fixture,                                                                           \
      testing::Combine(testing::Values<const libvek_test::CodecFactory*>(&libvek_test::kZQ5), \
                       __VA_ARGS__))
