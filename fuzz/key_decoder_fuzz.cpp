// The raw keyboard's decoder on any bytes a terminal (or a sysop leaning on
// the keys) might send. The first byte says after which bytes the quiet time
// runs out (bit i for every byte i mod 8) and, by its bit 0, whether bytes
// of 80h and above are 8-bit Alt keys; the rest are the bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "machine/linux/terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::uint8_t quiet = data[0];
  KeyDecoder d;
  d.eight_bit_meta = quiet & 1;
  KeyPeek out[kMaxKeysPerByte];
  for (std::size_t i = 1; i < size; ++i) {
    int n = key_decoder_feed(&d, data[i], out);
    FUZZ_CHECK(n >= 0 && n <= kMaxKeysPerByte);
    FUZZ_CHECK(d.param_len >= 0 && d.param_len <= static_cast<int>(sizeof d.params));
    if ((quiet >> (i % 8)) & 1 && key_decoder_open(d)) {
      n = key_decoder_expire(&d, out);
      FUZZ_CHECK(n >= 0 && n <= kMaxKeysPerByte);
      FUZZ_CHECK(!key_decoder_open(d));
    }
  }
  // A sequence cut off at the end always closes once the quiet time passes.
  key_decoder_expire(&d, out);
  FUZZ_CHECK(!key_decoder_open(d));
  return 0;
}
