// The terminal key decoder: what each byte sequence a terminal sends becomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/linux/terminal/key_decoder.h"

namespace {

// A key as the tables state it. Extended keys have ch 0 and are told apart by scan, plain text has
// scan 0, and keys such as Enter carry both. The defaulted comparison lets whole vectors be
// compared in one check.
struct Key {
  int ch;
  int scan;
  bool operator==(const Key&) const = default;
};

// Prints numbers and not characters, so control keys stay readable in a failure message.
std::string show(const std::vector<Key>& keys) {
  std::string s;
  for (const Key& k : keys) s += "(" + std::to_string(k.ch) + "," + std::to_string(k.scan) + ")";
  return s;
}

// Feeds the bytes, then expires what is left open, as the keyboard does once
// the terminal has been quiet for a while.
std::vector<Key> decode(const std::string& bytes, bool quiet_after = true, bool eight_bit_meta = false) {
  // A new decoder for each call, so a sequence left open by one case cannot spill into the next.
  KeyDecoder d;
  d.eight_bit_meta = eight_bit_meta;
  std::vector<Key> keys;
  KeyPeek out[kMaxKeysPerByte];
  for (char c : bytes) {
    // One byte can complete more than one key: in "\x1b\r" the ESC gives nothing, then the Enter
    // brings out both. The keys are copied at once because the next call uses the same buffer.
    int n = key_decoder_feed(&d, static_cast<std::uint8_t>(c), out);
    for (int i = 0; i < n; ++i) keys.push_back(Key{out[i].char_code, out[i].scan_code});
  }
  if (quiet_after) {
    // A lone ESC becomes a key only here, since until then it may be the start of a sequence.
    int n = key_decoder_expire(&d, out);
    for (int i = 0; i < n; ++i) keys.push_back(Key{out[i].char_code, out[i].scan_code});
  }
  return keys;
}

// Stands for a sequence that was taken in whole but matches no known key. It is reported as one
// key, so its bytes do not show up as typed text.
constexpr int U = kScanUnknown;

}  // namespace

TEST(KeyDecoder, SequencesBecomePcKeys) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Key> keys;
  };
  // Some literals are split, as in "\x1b" "c", because a hex escape takes in every hex digit that
  // follows it. Letters such as h or x are not hex digits and need no split. The zero byte is
  // built with std::string(1, '\0') because a plain literal would end at it.
  const Case cases[] = {
      {"up, normal cursor mode", "\x1b[A", {{0, 0x48}}},
      {"up, application cursor mode", "\x1bOA", {{0, 0x48}}},
      {"down, normal cursor mode", "\x1b[B", {{0, 0x50}}},
      {"down, application cursor mode", "\x1bOB", {{0, 0x50}}},
      {"up with parameter 1", "\x1b[1A", {{0, 0x48}}},
      {"Alt-H", "\x1bh", {{0, 0x23}}},
      {"Alt-H shifted", "\x1bH", {{0, 0x23}}},
      {"Alt-C", "\x1b" "c", {{0, 0x2E}}},
      {"Alt-C shifted", "\x1b" "C", {{0, 0x2E}}},
      {"Alt-X", "\x1bx", {{0, 0x2D}}},
      {"Alt-1", "\x1b" "1", {{0, 0x78}}},
      {"right and left", "\x1b[C\x1b[D", {{0, 0x4D}, {0, 0x4B}}},
      {"home and end, both forms", "\x1b[H\x1bOF\x1b[1~\x1b[4~", {{0, 0x47}, {0, 0x4F}, {0, 0x47}, {0, 0x4F}}},
      {"insert, delete, page up, page down", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {{0, 0x52}, {0, 0x53}, {0, 0x49}, {0, 0x51}}},
      {"F1 in three forms", "\x1bOP\x1b[11~\x1b[[A", {{0, 0x3B}, {0, 0x3B}, {0, 0x3B}}},
      {"F10 and F12", "\x1b[21~\x1b[24~", {{0, 0x44}, {0, 0x86}}},
      {"ctrl-up is not up", "\x1b[1;5A", {{0, U}}},
      {"unknown CSI final", "\x1b[5z", {{0, U}}},
      {"unknown tilde number", "\x1b[99~", {{0, U}}},
      {"mouse-like long sequence", "\x1b[<0;12;34;56;78;90;12;34M", {{0, U}}},
      {"shift-tab", "\x1b[Z", {{0, 0x0F}}},
      {"enter", "\r", {{13, 0x1C}}},
      {"backspace as DEL and as BS", "\x7f\b", {{8, 0x0E}, {8, 0x0E}}},
      {"tab", "\t", {{9, 0x0F}}},
      {"ordinary text", "Ab1 ", {{'A', 0}, {'b', 0}, {'1', 0}, {' ', 0}}},
      {"ctrl-@ is an extended key", std::string(1, '\0'), {{0, 0x03}}},
      {"lone ESC once quiet", "\x1b", {{27, 0x01}}},
      {"ESC ESC: a key, then a sequence", "\x1b\x1b[A", {{27, 0x01}, {0, 0x48}}},
      {"ESC then Enter: two keys", "\x1b\r", {{27, 0x01}, {13, 0x1C}}},
      {"CSI broken by a control byte", "\x1b[1\r", {{0, U}, {13, 0x1C}}},
      {"SS3 broken by ESC", "\x1bO\x1b[B", {{0, U}, {0, 0x50}}},
      {"cut-off CSI once quiet", "\x1b[", {{0, U}}},
      {"UTF-8 of code page 437 glyphs", "\xC3\xBC\xE2\x94\x82\xC3\x9F", {{0x81, 0}, {0xB3, 0}, {0xE1, 0}}},
      {"UTF-8 outside code page 437 is dropped", "\xE2\x82\xAC" "a", {{'a', 0}}},
      {"a broken UTF-8 character is dropped", "\xC3" "a\x80\xFF", {{'a', 0}}},
      {"cut-off UTF-8 once quiet", "\xE2\x94", {}},
  };
  for (const Case& c : cases) {
    // Runs with the defaults, UTF-8 input and a quiet time at the end, so cut-off sequences are
    // settled too.
    std::vector<Key> got = decode(c.bytes);
    EXPECT_EQ(got, c.keys) << c.what << ": got " << show(got) << ", want " << show(c.keys);
  }
}

// In this mode a byte with the high bit set is Alt plus its lower seven bits: 0xE8 without 0x80 is
// 0x68, an h, so it gives scan code 0x23. The bytes C3 BC, one character in the UTF-8 test, are
// here Alt-C and an unknown Alt key.
TEST(KeyDecoder, EightBitTerminalsSendAltAsTheHighBit) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Key> keys;
  };
  const Case cases[] = {
      {"Alt-H", "\xE8", {{0, 0x23}}},
      {"Alt-H shifted", "\xC8", {{0, 0x23}}},
      {"Alt-C", "\xE3", {{0, 0x2E}}},
      {"Alt-1 and Alt-0", "\xB1\xB0", {{0, 0x78}, {0, 0x81}}},
      {"Alt with a sign", "\xAD", {{0, U}}},
      {"Alt with a control key", "\x88\x9B", {{0, U}, {0, U}}},
      {"no UTF-8: its bytes are Alt keys", "\xC3\xBC", {{0, 0x2E}, {0, U}}},
      {"ESC-prefixed Alt still works", "\x1bh", {{0, 0x23}}},
      {"ESC, then an 8-bit Alt", "\x1b\xE8", {{27, 0x01}, {0, 0x23}}},
      {"ASCII as ever", "y\r", {{'y', 0}, {13, 0x1C}}},
  };
  for (const Case& c : cases) {
    std::vector<Key> got = decode(c.bytes, true, true);
    EXPECT_EQ(got, c.keys) << c.what << ": got " << show(got) << ", want " << show(c.keys);
  }
}

TEST(KeyDecoder, OpenSequenceWaitsForMoreBytes) {
  // Until the terminal has been quiet, ESC and a partial sequence are held:
  // nothing comes out and the decoder says it is open.
  for (const char* partial : {"\x1b", "\x1b[", "\x1b[1;", "\x1bO", "\xE2\x94"}) {
    KeyDecoder d;
    KeyPeek out[kMaxKeysPerByte];
    int keys = 0;
    // Stops at the terminating zero, so a partial sequence listed here cannot contain a zero byte.
    for (const char* c = partial; *c; ++c) keys += key_decoder_feed(&d, static_cast<std::uint8_t>(*c), out);
    EXPECT_EQ(keys, 0) << "partial sequence " << show(decode(partial));
    EXPECT_TRUE(key_decoder_open(d)) << partial;
  }
  // A decoder that has been fed nothing holds nothing, so expiring it gives no key.
  KeyDecoder d;
  EXPECT_FALSE(key_decoder_open(d));
  KeyPeek out[kMaxKeysPerByte];
  EXPECT_EQ(key_decoder_expire(&d, out), 0);
}

TEST(KeyDecoder, AnyByteStreamDecodesToBoundedKeys) {
  // Every byte value after every kind of sequence start: at most two keys
  // per byte, and after the quiet-time expiry the decoder takes plain text
  // again whatever came before.
  for (const std::string prefix : {"", "\x1b", "\x1b[", "\x1b[1", "\x1bO", "\x1b[[", "\xE2", "\xF0\x9F"}) {
    // Goes through the 256 byte values twice, the second time in 8-bit mode. For example b = 488
    // feeds 488 & 0xFF = 0xE8 with eight_bit_meta set.
    for (int b = 0; b < 512; ++b) {
      KeyDecoder d;
      d.eight_bit_meta = b >= 256;  // each byte in both modes
      KeyPeek out[kMaxKeysPerByte];
      for (char c : prefix) ASSERT_LE(key_decoder_feed(&d, static_cast<std::uint8_t>(c), out), kMaxKeysPerByte);
      ASSERT_LE(key_decoder_feed(&d, static_cast<std::uint8_t>(b & 0xFF), out), kMaxKeysPerByte);
      // The count is not checked, as it depends on what was left open. What matters is that
      // nothing stays held.
      key_decoder_expire(&d, out);
      // A good probe for leftover state: after an ESC still held, x would come out as Alt-X, with
      // char_code 0.
      ASSERT_EQ(key_decoder_feed(&d, 'x', out), 1) << "prefix length " << prefix.size() << " byte " << b;
      EXPECT_EQ(out[0].char_code, 'x') << "prefix length " << prefix.size() << " byte " << b;
    }
  }
}
