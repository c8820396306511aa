// Tests of the console model's text-console rules.

#include "door_test.h"
#include <cstring>
#include <utility>

#include "machine/io_error.h"

// These tests drive the one global `console` model through its free functions and read the result
// back from its cells, its cursor and its transcript. Text goes in by `write`, single cells by
// `console_put_cell`, which takes screen coordinates, while `console_goto` and `console_where_x/y`
// count from the window's top left corner. Attached viewers are handed the same text as the
// transcript, so several tests compare the two. As the model is shared, a test that needs several
// fresh starts calls `console_reset` and sets its window again before writing.
class ConsoleModelTest : public DoorTest {
 protected:
  // A non-zero result is a fatal failure, but the assertion leaves only this helper: the calling
  // test goes on with its next line. Tests that expect an error therefore call the console
  // functions directly.
  void write(std::string_view text) { ASSERT_EQ(console_write_text(text), 0); }
};

// Backspace moves the cursor without erasing. After "ab" the cursor is in column 3, two backspaces
// bring it to 1, and "c" overwrites the "a" while the "b" stays.
TEST_F(ConsoleModelTest, BackspaceAtTheLeftEdgeDoesNothing) {
  console_set_window(1, 1, 80, 24);
  write("\b");
  EXPECT_EQ(console_where_x(), 1);
  write("ab\b\bc");
  EXPECT_EQ(console_where_x(), 2);
  EXPECT_EQ(screen_row(1), "cb");
}

TEST_F(ConsoleModelTest, CarriageReturnAndLineFeedMoveTheCursorSeparately) {
  console_set_window(1, 1, 80, 24);
  write("abc\n");
  EXPECT_EQ(console_where_x(), 4);
  EXPECT_EQ(console_where_y(), 2);
  write("\r");
  EXPECT_EQ(console_where_x(), 1);
  EXPECT_EQ(console_where_y(), 2);
}

TEST_F(ConsoleModelTest, BellIsNeverShown) {
  write("a\ab");
  EXPECT_EQ(screen_row(1), "ab");
}

// The wrap comes with the 80th character itself, not with the one after it: the cursor is already
// at column 1 of row 2 before "y" is written.
TEST_F(ConsoleModelTest, WrapsAtTheRightEdgeOfTheWindow) {
  console_set_window(1, 1, 80, 24);
  write(std::string(80, 'x'));
  EXPECT_EQ(console_where_x(), 1);
  EXPECT_EQ(console_where_y(), 2);
  write("y");
  EXPECT_EQ(screen_row(2), "y");
}

TEST_F(ConsoleModelTest, ScrollingInsideTheWindowLeavesRow25Alone) {
  console_set_window(1, 1, 80, 24);
  for (int col = 1; col <= 80; ++col) console_put_cell(25, col, 'S', 0x70);
  write("first\r\n");
  // "first" and its line end leave the cursor on row 2, so 22 line feeds reach row 24, the
  // window's last, without scrolling yet.
  for (int i = 0; i < 22; ++i) write("\n");
  EXPECT_EQ(console_where_y(), 24);
  EXPECT_EQ(screen_row(1), "first");
  write("\n");  // at the window's bottom: the window scrolls
  EXPECT_EQ(console_where_y(), 24);
  EXPECT_EQ(screen_row(1), "");
  EXPECT_EQ(screen_row(25), std::string(80, 'S'));
  EXPECT_EQ(console.cell(25, 1).attr, 0x70);
}

// Scrolls of whole-width windows and of narrower ones, one after another on
// the same screen, leave every row where a cell-by-cell scroll would; a model
// whose rows were turned round reads the same as one written in place.
TEST_F(ConsoleModelTest, ScrollsOfEveryWindowLeaveEachRowWhereItBelongs) {
  struct Window {
    int left, top, right, bottom, line_feeds;
  };
  // The windows cover narrow and whole-width scrolls, more line feeds than the window has rows (30
  // in 24 rows), the whole screen, and a window of one row, where a scroll only replaces that row.
  const Window steps[] = {{3, 10, 13, 12, 2}, {1, 1, 80, 24, 30}, {1, 5, 80, 9, 7}, {11, 3, 30, 5, 2},
                          {1, 1, 80, 25, 26}, {1, 24, 80, 24, 3}, {1, 2, 80, 24, 1}};
  std::string expected[kConsoleRows];
  for (int row = 1; row <= kConsoleRows; ++row) {
    // Row 1 starts as all "A", row 2 as all "B" and so on to "Y" in row 25, so a row that lands in
    // the wrong place shows by its letter.
    expected[row - 1] = std::string(kConsoleColumns, static_cast<char>('A' + row - 1));
    for (int col = 1; col <= kConsoleColumns; ++col)
      console_put_cell(row, col, static_cast<std::uint8_t>(expected[row - 1][col - 1]), 0x07);
  }
  int label = 0;
  for (const Window& w : steps) {
    SCOPED_TRACE("window " + std::to_string(w.left) + "," + std::to_string(w.top) + "-" + std::to_string(w.right) +
                 "," + std::to_string(w.bottom));
    console_set_window(w.left, w.top, w.right, w.bottom);
    int width = w.right - w.left + 1;
    // The row is relative to the window: rows 10 to 12 give 3, the bottom line. From there every
    // line feed scrolls.
    console_goto(1, w.bottom - w.top + 1);
    for (int i = 0; i < w.line_feeds; ++i) {
      std::string text = "\n" + std::to_string(label++);
      // The carriage return puts the cursor back in column 1, so the next label starts at the
      // window's left edge. Labels run from 0 to 70 and fit the narrowest window, 11 columns, so
      // they cause no wrap of their own.
      write(text + "\r");
      for (int row = w.top; row < w.bottom; ++row)
        expected[row - 1].replace(w.left - 1, width, expected[row].substr(w.left - 1, width));
      // The new bottom line is the label without its line feed, filled with blanks to the window's
      // width. Columns outside the window keep what they had.
      std::string bottom = (text.substr(1) + std::string(kConsoleColumns, ' ')).substr(0, width);
      expected[w.bottom - 1].replace(w.left - 1, width, bottom);
    }
    for (int row = 1; row <= kConsoleRows; ++row) EXPECT_EQ(console_row_text(row), expected[row - 1]) << row;
  }
  // The copy must be taken before the reset, which clears the global model. The expected rows are
  // then written in place and compared with the scrolled copy.
  ConsoleModel scrolled = console;
  console_reset();
  for (int row = 1; row <= kConsoleRows; ++row)
    for (int col = 1; col <= kConsoleColumns; ++col)
      console_put_cell(row, col, static_cast<std::uint8_t>(expected[row - 1][col - 1]), 0x07);
  EXPECT_TRUE(console_same_cells(scrolled, console));
  // No expected row holds a "#", so this one cell must differ; it shows that the comparison can
  // fail.
  console_put_cell(7, 40, '#', 0x07);
  EXPECT_FALSE(console_same_cells(scrolled, console));
}

// In a window of two rows the second line feed scrolls "a" away. Column 6 of row 2 was not written
// to, so its attribute can only come from the scroll.
TEST_F(ConsoleModelTest, ScrolledInLinesTakeTheCurrentAttribute) {
  console_set_window(1, 1, 80, 2);
  console_set_attr(0x1F);
  write("a\n\n");
  EXPECT_EQ(console.cell(2, 6).attr, 0x1F);
  EXPECT_EQ(screen_row(1), "");
}

TEST_F(ConsoleModelTest, ClearingTheWindowKeepsTheRestAndHomesTheCursor) {
  console_put_cell(25, 1, 'Z', 0x70);
  console_set_window(1, 1, 80, 24);
  write("hello\r\nworld");
  console_set_attr(0x4E);
  console_clear_window();
  EXPECT_EQ(screen_row(1), "");
  EXPECT_EQ(screen_row(2), "");
  EXPECT_EQ(console.cell(1, 1).attr, 0x4E);
  EXPECT_EQ(screen_row(25), "Z");
  EXPECT_EQ(console_where_x(), 1);
  EXPECT_EQ(console_where_y(), 1);
}

TEST_F(ConsoleModelTest, CursorIsReportedRelativeToTheWindow) {
  console_set_window(11, 6, 40, 10);
  write("ab");
  EXPECT_EQ(console_where_x(), 3);
  EXPECT_EQ(console_where_y(), 1);
  // The model itself holds screen coordinates: window column 3 with the left edge at 11 is screen
  // column 13, and window row 1 is screen row 6.
  EXPECT_EQ(console.cursor_x, 13);
  EXPECT_EQ(console.cursor_y, 6);
}

TEST_F(ConsoleModelTest, DirectCellWritesDoNotMoveTheCursor) {
  write("abc");
  console_put_cell(25, 80, 'k', 0x70);
  EXPECT_EQ(console_where_x(), 4);
  EXPECT_EQ(console.cell(25, 80).ch, 'k');
}

// A viewer that notes what the console fed it.
struct RecordingViewer {
  std::string wrote;
  int changes = 0, openings = 0, flushes = 0;
  int first_cell_at_flush = -1;  // what the model held at row 1, column 1
  int fail_with = 0;  // what wrote answers

  // The viewer points back at this recorder, which must stay in place while it is attached.
  // `wrote_run` is left unset, so text reaches the recorder one character at a time through
  // `wrote`.
  ConsoleViewer viewer() {
    ConsoleViewer v;
    v.ctx = this;
    v.wrote = [](void* ctx, std::uint8_t ch) {
      auto* r = static_cast<RecordingViewer*>(ctx);
      r->wrote.push_back(static_cast<char>(ch));
      return r->fail_with;
    };
    v.changed = [](void* ctx) { ++static_cast<RecordingViewer*>(ctx)->changes; };
    v.screen_opened = [](void* ctx) { ++static_cast<RecordingViewer*>(ctx)->openings; };
    v.flush = [](void* ctx, const ConsoleModel& model) {
      auto* r = static_cast<RecordingViewer*>(ctx);
      ++r->flushes;
      r->first_cell_at_flush = model.cell(1, 1).ch;
      return 0;
    };
    return v;
  }
};

// The transcript holds what the viewers were handed, bells never, up to and
// including a step a viewer failed, wherever in a text the failure comes.
TEST_F(ConsoleModelTest, TheTranscriptHoldsWhatTheViewersWereHandedUpToAFailure) {
  struct Handed {
    std::string text;
    int calls = 0, fail_at = 0;  // the call that fails, 1 for the first; 0 none
    // The text is kept before the failure is answered, so a failed step still counts as handed
    // over, just as the transcript counts it.
    int step(std::string_view run) {
      text.append(run);
      return ++calls == fail_at ? 101 : 0;
    }
  };
  std::string text = "\a";
  for (int i = 0; i < 12; ++i) text += "line " + std::to_string(i) + "\a, rung\a\a\n\r";
  for (int fail_at = 0; fail_at <= 40; ++fail_at) {
    SCOPED_TRACE("failing at call " + std::to_string(fail_at));
    console_reset();
    console_set_window(1, 1, 80, 24);
    Handed handed;
    ConsoleViewer v;
    v.ctx = &handed;
    v.wrote = [](void* ctx, std::uint8_t ch) {
      char one = static_cast<char>(ch);
      return static_cast<Handed*>(ctx)->step(std::string_view(&one, 1));
    };
    v.wrote_run = [](void* ctx, std::string_view run) { return static_cast<Handed*>(ctx)->step(run); };
    console_attach_viewer(&v);
    write("before\r\n");
    // Counting starts afresh here, so `fail_at` numbers the calls of the text under test alone.
    // "before" stays in `handed.text` because the transcript holds it too.
    handed.calls = 0;
    handed.fail_at = fail_at;
    int error = console_write_text(text);
    console_detach_viewer(&v);
    // When `fail_at` is larger than the number of calls made, no step failed and the write must
    // answer 0.
    EXPECT_EQ(error, fail_at > 0 && fail_at <= handed.calls ? 101 : 0);
    EXPECT_EQ(console_transcript(), handed.text);
    EXPECT_EQ(handed.text.find('\a'), std::string::npos);
  }
}

TEST_F(ConsoleModelTest, EveryViewerIsFedAlikeAndBellReachesNone) {
  RecordingViewer first, second;
  const ConsoleViewer a = first.viewer(), b = second.viewer();
  console_attach_viewer(&a);
  console_attach_viewer(&b);
  console_attach_viewer(&a);  // once only
  console_set_window(1, 1, 80, 24);
  write("x\a\r\n");
  console_put_cell(25, 1, 'S', 0x70);
  console_flush();
  for (const RecordingViewer* r : {&first, &second}) {
    EXPECT_EQ(r->wrote, "x\r\n");
    EXPECT_EQ(r->openings, 1);
    EXPECT_EQ(r->changes, 2);  // the window, the status cell
    EXPECT_EQ(r->flushes, 1);
    EXPECT_EQ(r->first_cell_at_flush, 'x');
  }
  EXPECT_EQ(console_transcript(), "x\r\n");

  // A viewer's failure is the write's result; the others still get the byte.
  first.fail_with = kIoWriteFailed;
  EXPECT_EQ(console_write_char('y'), kIoWriteFailed);
  EXPECT_EQ(second.wrote, "x\r\ny");

  // The first viewer still answers with a failure, so it has to be detached before `write`, which
  // expects 0. Both viewers are locals and the console is given their addresses, so both are
  // detached before the test ends.
  console_detach_viewer(&a);
  write("z");
  EXPECT_EQ(first.wrote, "x\r\ny");
  EXPECT_EQ(second.wrote, "x\r\nyz");
  console_detach_viewer(&b);
}

TEST(Cp437, GlyphsAreUtf8) {
  EXPECT_EQ(cp437_to_utf8(0xB3), "│");
  EXPECT_EQ(cp437_to_utf8(0xE1), "ß");
  EXPECT_EQ(cp437_to_utf8(0xFE), "■");
  EXPECT_EQ(cp437_to_utf8('A'), "A");
}

TEST_F(ConsoleModelTest, TheTranscriptKeepsItsNewestPartAndNoMore) {
  // A long session (hours of chat) writes far more than any test reads.
  std::string line(79, '.');
  line += '\n';
  // 20000 lines of 80 bytes exceed the upper bound of 1 MiB, so older text must have been dropped;
  // the lower bound of 512 KiB checks that not too much went with it.
  for (int i = 0; i < 20000; ++i) console_write_text_unchecked(line);  // 1.6 MB
  console_write_text_unchecked("the end");
  const std::string& t = console_transcript();
  EXPECT_LE(t.size(), std::size_t{1} << 20);
  EXPECT_GE(t.size(), std::size_t{1} << 19);
  EXPECT_EQ(t.substr(t.size() - 8), "\nthe end");
}


// Text written as a whole goes to the viewers a row at a time; the model,
// the transcript and every viewer end as they do a character at a time,
// whatever the window, the wrap, the scroll, the bells and the backspaces.
TEST_F(ConsoleModelTest, TextWrittenWholeEndsAsTextWrittenACharacterAtATime) {
  struct Window {
    int left, top, right, bottom;
  };
  // In turn: the screen above the status line, a narrow window in the middle, a single row where
  // every line feed scrolls, and a single column where every glyph wraps.
  const Window windows[] = {{1, 1, 80, 24}, {11, 3, 30, 5}, {1, 7, 80, 7}, {80, 1, 80, 25}};
  std::string long_text;
  for (int i = 0; long_text.size() < 2000; ++i) long_text += "row " + std::to_string(i) + " \a of it\b\bit\n\r";
  std::string glyphs_among_controls;
  // The length 7 is given because the text holds a zero byte, at which a plain literal would end.
  const std::string pieces[] = {"abcdefghijklmnop", std::string("\x01\x00\x0b\x0c\x0e\x1b\x7f", 7),
                                "\xb3\xc4\xdb\xff\x80\x9f", "\r", "\b", "\a", "\n"};
  // Two pieces are joined per step, cut to changing lengths. For i = 2 these are the first three
  // bytes of the third piece and then a line feed, as (2 * 3) % 7 is 6.
  for (int i = 0; glyphs_among_controls.size() < 1500; ++i)
    glyphs_among_controls += pieces[i % 7].substr(0, 1 + i % 13) + pieces[(i * 3) % 7].substr(0, 1 + i % 5);
  const char odd_glyphs[] = {'\x00', '\x01', '\x0b', '\x0c', '\x0e', '\x80', '\xff'};
  // The odd glyph moves one place to the right per row, from offset 0 to 33. Every third row ends
  // with two blanks after its line end, which shifts the start of the row that follows.
  for (int at = 0; at < 34; ++at) {
    std::string row(40, static_cast<char>('A' + at % 26));
    row[static_cast<std::size_t>(at)] = odd_glyphs[at % 7];
    glyphs_among_controls += row + (at % 3 ? "\n\r" : "\r\n  ");
  }
  const std::string texts[] = {
      "", "a", "\a", "\a\a\n", "\b\b\bab\b\r\r\n", std::string(81, 'x') + "\b\by", std::string(200, '\n'),
      "first\rsecond\n\n" + std::string(79, '-') + "|\n", long_text,
      // Glyphs below 14 and above 127 among the controls, at every offset.
      glyphs_among_controls,
  };
  // `run_rows` grows only in `wrote_run`, so an empty one proves that writing by single characters
  // handed over no runs.
  struct Seen {
    std::string wrote;       // every character the viewer was handed
    std::string run_rows;    // the cursor's row at each run handed whole
    bool run_crossed_a_row = false;
  };
  // Both ways start from the same reset screen, window, cursor and attribute, so any difference at
  // the end comes from how the text was written.
  auto run_in = [](const Window& w, const std::string& text, bool whole, Seen* seen) {
    console_reset();
    console_set_window(w.left, w.top, w.right, w.bottom);
    console_goto(3, 1);
    console_set_attr(0x1E);
    ConsoleViewer v;
    v.ctx = seen;
    v.wrote = [](void* ctx, std::uint8_t ch) {
      static_cast<Seen*>(ctx)->wrote.push_back(static_cast<char>(ch));
      return 0;
    };
    v.wrote_run = [](void* ctx, std::string_view run) {
      auto* s = static_cast<Seen*>(ctx);
      s->wrote.append(run);
      s->run_rows.push_back(static_cast<char>('A' + console.cursor_y));
      // Carriage returns and backspaces may be part of a run, as they keep the cursor on its row.
      // A line feed would change the row, and a bell must not reach a viewer at all.
      if (run.find_first_of("\a\n") != std::string_view::npos) s->run_crossed_a_row = true;
      return 0;
    };
    console_attach_viewer(&v);
    if (whole) {
      EXPECT_EQ(console_write_text(text), 0);
    } else {
      for (char ch : text) EXPECT_EQ(console_write_char(static_cast<std::uint8_t>(ch)), 0);
    }
    console_detach_viewer(&v);
    // The pair holds copies, since the next call resets the global console and its transcript
    // before the two results are compared.
    return std::pair<ConsoleModel, std::string>(console, console_transcript());
  };
  for (const Window& w : windows) {
    for (const std::string& text : texts) {
      SCOPED_TRACE("window " + std::to_string(w.left) + "," + std::to_string(w.top) + "-" + std::to_string(w.right) +
                   "," + std::to_string(w.bottom) + ", text of " + std::to_string(text.size()));
      Seen whole, single;
      auto [model_whole, transcript_whole] = run_in(w, text, true, &whole);
      auto [model_single, transcript_single] = run_in(w, text, false, &single);
      EXPECT_TRUE(console_same_cells(model_whole, model_single));
      EXPECT_EQ(model_whole.cursor_x, model_single.cursor_x);
      EXPECT_EQ(model_whole.cursor_y, model_single.cursor_y);
      EXPECT_EQ(transcript_whole, transcript_single);
      EXPECT_EQ(whole.wrote, single.wrote);
      EXPECT_FALSE(whole.run_crossed_a_row);
      EXPECT_TRUE(single.run_rows.empty());
    }
  }
}
