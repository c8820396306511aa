// The console socket's messages and names: what the door frames, what
// zembo-console takes from a stream that may be cut anywhere or broken, and
// where the sockets are looked for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/linux/console/console_protocol.h"

namespace cp = console_protocol;

namespace {

// append_message adds to the end of its string, so starting from an empty one gives the bytes of a
// single message, which the tests then join into streams.
std::string message(char type, const std::string& payload) {
  std::string out;
  cp::append_message(&out, type, payload);
  return out;
}

// Every whole message a reader takes from bytes fed in chunks of step.
std::vector<cp::Message> read_all(const std::string& bytes, std::size_t step, cp::Reader* r) {
  // The step must be above 0, or the loop would never advance. The reader is drained after each
  // chunk, so a message is collected as soon as its last byte is in, and the caller can still
  // inspect the reader's state afterwards.
  std::vector<cp::Message> got;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    cp::reader_feed(r, bytes.data() + at, std::min(step, bytes.size() - at));
    cp::Message m;
    while (cp::reader_next(r, &m)) got.push_back(m);
  }
  return got;
}

TEST(ConsoleProtocol, MessagesComeWholeHoweverTheStreamIsCut) {
  ConsoleModel model{};
  model.cell(25, 1) = ConsoleCell{'N', 0x70};
  model.cell(25, 80) = ConsoleCell{0xB3, 0x70};
  model.cursor_x = 80;
  model.cursor_y = 24;
  std::string stream = message(cp::kInfo, "1\t42\tJohn Smith\t60\tmenu");
  cp::append_row(&stream, model, 25);
  cp::append_cursor(&stream, model);
  stream += message(cp::kFrameEnd, "");
  // Chunks of 1 and 2 bytes cut the three-byte header itself, 3 delivers the first header without
  // its payload, 7 cuts at shifting places, and the stream's own size feeds everything at once.
  for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, stream.size()}) {
    SCOPED_TRACE("chunks of " + std::to_string(step));
    cp::Reader r;
    std::vector<cp::Message> got = read_all(stream, step, &r);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_FALSE(r.broken);
    EXPECT_EQ(got[0].type, cp::kInfo);
    EXPECT_EQ(got[3].type, cp::kFrameEnd);
    EXPECT_EQ(got[3].payload, "");
    // Starts blank, so the cells and the cursor checked below can only have come from the row and
    // cursor messages.
    ConsoleModel seen{};
    EXPECT_TRUE(cp::apply(&seen, got[1]));
    EXPECT_TRUE(cp::apply(&seen, got[2]));
    EXPECT_EQ(seen.cell(25, 1).ch, 'N');
    EXPECT_EQ(seen.cell(25, 80).ch, 0xB3);
    EXPECT_EQ(seen.cell(25, 80).attr, 0x70);
    EXPECT_EQ(seen.cursor_x, 80);
    EXPECT_EQ(seen.cursor_y, 24);
  }
}

// The writer does the cutting: 500 bytes over the limit are dropped before the length is written.
// Otherwise the reader would take the length as oversized and break the stream.
TEST(ConsoleProtocol, ALongerPayloadIsCutToTheLimitTheReaderTakes) {
  std::string stream = message(cp::kRefusal, std::string(cp::kMaxPayload + 500, 'x'));
  cp::Reader r;
  std::vector<cp::Message> got = read_all(stream, 4096, &r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload.size(), cp::kMaxPayload);
}

// A stream that is no console stream breaks the reader for good: nothing
// after it is taken, and it holds no more bytes.
TEST(ConsoleProtocol, AnUnknownTypeOrAnOversizedLengthBreaksTheStream) {
  // A bare header with no payload behind it: the reader has to refuse the length itself, not wait
  // for bytes that never come.
  const std::string oversized = std::string("R") + static_cast<char>(0x04) + static_cast<char>(0x01);
  const struct {
    const char* what;
    std::string bytes;
  } rejects[] = {
      {"an unknown type", "Z" + std::string(2, '\0')},
      {"a NUL type", std::string(3, '\0')},
      {"a key byte where a message starts", "\x1b[A"},
      {"a length above the limit", oversized},
      {"the largest length", std::string("I\xff\xff")},
  };
  for (const auto& reject : rejects) {
    SCOPED_TRACE(reject.what);
    cp::Reader r;
    // A valid frame end follows the bad bytes, so a reader that skipped them and picked up the
    // stream again would return a message here.
    std::vector<cp::Message> got = read_all(reject.bytes + message(cp::kFrameEnd, ""), 1, &r);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(r.broken);
    EXPECT_TRUE(r.buffer.empty());
  }
}

TEST(ConsoleProtocol, MalformedRowsAndCursorsChangeNothing) {
  ConsoleModel good{};
  std::string row;
  cp::append_row(&row, good, 1);
  // Drops the header, one type byte and two length bytes, and leaves the payload: the row number
  // in its first byte, then the cells at two bytes each. The cases below therefore cut or add two
  // bytes for one cell.
  const std::string row_payload = row.substr(3);
  std::string row_zero = row_payload, row_26 = row_payload;
  // Rows run from 1 to 25, so 0 and 26 are the nearest values outside at either end.
  row_zero[0] = 0;
  row_26[0] = 26;
  const struct {
    const char* what;
    char type;
    std::string payload;
  } rejects[] = {
      {"a row short of one cell", cp::kRow, row_payload.substr(0, row_payload.size() - 2)},
      {"a row with a cell too many", cp::kRow, row_payload + "xx"},
      {"row 0", cp::kRow, row_zero},
      {"row 26", cp::kRow, row_26},
      {"column 0", cp::kCursor, std::string("\x00\x01", 2)},
      {"column 81", cp::kCursor, "\x51\x01"},
      {"cursor row 0", cp::kCursor, std::string("\x01\x00", 2)},
      {"cursor row 26", cp::kCursor, "\x01\x1a"},
      {"a cursor of one byte", cp::kCursor, "\x01"},
      {"a frame end", cp::kFrameEnd, ""},
      {"who the door is", cp::kInfo, "1\t2\tx\t3\tmenu"},
  };
  for (const auto& reject : rejects) {
    SCOPED_TRACE(reject.what);
    // The bad rows of the wrong length name row 1 and hold blank cells, so applying even part of
    // one would wipe out the A. The cursor starts at 5, 6, which none of the rejected cursors
    // carries.
    ConsoleModel model{};
    model.cell(1, 1) = ConsoleCell{'A', 7};
    model.cursor_x = 5;
    model.cursor_y = 6;
    // A frame end and a door info are valid messages, but they carry no screen content, so apply
    // answers false for them too.
    EXPECT_FALSE(cp::apply(&model, cp::Message{reject.type, reject.payload}));
    EXPECT_EQ(model.cell(1, 1).ch, 'A');
    EXPECT_EQ(model.cursor_x, 5);
    EXPECT_EQ(model.cursor_y, 6);
  }
}

TEST(ConsoleProtocol, WhoTheDoorIsGoesAndComesBack) {
  // The tab separates the fields, so one left inside the caller's name would shift every field
  // after it. It and the other control characters each become a question mark, and parsing brings
  // back the question marks, not the original bytes.
  cp::DoorInfo info{3, 4242, "J\x1bK\tL\x7f", 17, "name check"};
  std::string payload = cp::info_payload(info);
  EXPECT_EQ(payload, "3\t4242\tJ?K?L?\t17\tname check");
  cp::DoorInfo back;
  ASSERT_TRUE(cp::parse_info(payload, &back));
  EXPECT_EQ(back.node, 3);
  EXPECT_EQ(back.pid, 4242);
  EXPECT_EQ(back.caller, "J?K?L?");
  EXPECT_EQ(back.minutes, 17);
  EXPECT_EQ(back.activity, "name check");

  // In turn: nothing at all, four fields instead of five, a letter for a number, an empty number,
  // a digit followed by a letter, a sign without digits, and a number too large for a 32-bit int.
  for (const char* reject : {"", "1\t2\tx\t3", "a\t2\tx\t3\tmenu", "1\t\tx\t3\tmenu", "1\t2\tx\t3x\tmenu",
                             "1\t2\tx\t-\tmenu", "99999999999\t2\tx\t3\tmenu"}) {
    SCOPED_TRACE(reject);
    cp::DoorInfo ignored;
    EXPECT_FALSE(cp::parse_info(reject, &ignored));
  }
}

TEST(ConsoleProtocol, SocketNames) {
  EXPECT_EQ(cp::socket_name(0, 0), "node0.sock");
  EXPECT_EQ(cp::socket_name(12, 0), "node12.sock");
  // A second argument other than 0 is added after a dash; with 0 the name carries the node alone.
  EXPECT_EQ(cp::socket_name(1, 4242), "node1-4242.sock");
  const struct {
    const char* name;
    int node;
  } names[] = {{"node0.sock", 0}, {"node12.sock", 12}, {"node1-4242.sock", 1}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    // No valid name gives -1, so a parser that answers true without storing the node is caught.
    int node = -1;
    EXPECT_TRUE(cp::parse_socket_name(n.name, &node));
    EXPECT_EQ(node, n.node);
  }
  // The whole name has to match: node, digits, optionally one dash with more digits, then .sock.
  // These miss by lacking digits, by a wrong separator or a second suffix, or by extra characters
  // at either end.
  for (const char* reject : {"node.sock", "node-1.sock", "node1-.sock", "node1-x.sock", "nodex.sock", "node1.sock~",
                             "xnode1.sock", "node1", ".sock", "node1.4242.sock", "node1-2-3.sock", ""}) {
    SCOPED_TRACE(reject);
    int node = -1;
    EXPECT_FALSE(cp::parse_socket_name(reject, &node));
  }
}

// The environment of one case, put back afterwards.
class SocketDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"ZEMBO_CONSOLE_DIR", "XDG_RUNTIME_DIR"}) {
      const char* value = std::getenv(name);
      // The value is copied before unsetenv, since the pointer from getenv need not stay valid
      // once the environment changes.
      saved_.push_back({name, value != nullptr, value ? value : ""});
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const Saved& s : saved_) {
      if (s.set) setenv(s.name, s.value.c_str(), 1);
      else unsetenv(s.name);
    }
  }

 private:
  struct Saved {
    const char* name;
    // Keeps a variable that was unset apart from one that was set but empty, so that TearDown
    // restores the right one of the two.
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST_F(SocketDirectory, TheConsoleDirectoryComesFirstThenTheRuntimeDirectory) {
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  setenv("ZEMBO_CONSOLE_DIR", "/srv/bbs/consoles", 1);
  EXPECT_EQ(cp::socket_directory(), "/srv/bbs/consoles");
  setenv("ZEMBO_CONSOLE_DIR", "", 1);  // empty is unset
  // The runtime directory is shared with other programs, so a subdirectory is added to it;
  // ZEMBO_CONSOLE_DIR is used exactly as given.
  EXPECT_EQ(cp::socket_directory(), "/run/user/1000/zembo");
  unsetenv("ZEMBO_CONSOLE_DIR");
  EXPECT_EQ(cp::socket_directory(), "/run/user/1000/zembo");
  setenv("XDG_RUNTIME_DIR", "", 1);
  std::string fallback = cp::socket_directory();
  // The last fallback depends on the machine and the user running the test, so the expected value
  // is worked out here: /run/zembo if it can be used already or /run is writable, else a directory
  // under /tmp named for the effective user id.
  if (access("/run/zembo", W_OK | X_OK) == 0 || access("/run", W_OK | X_OK) == 0)
    EXPECT_EQ(fallback, "/run/zembo");
  else
    EXPECT_EQ(fallback, "/tmp/zembo-" + std::to_string(geteuid()));
}

}  // namespace
