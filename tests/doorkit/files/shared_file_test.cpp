// Shared-file routines: the retry schedule on the virtual clock, the open
// modes, appending, and real locks between processes on the Linux machine.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "child_process.h"
#include "door_test.h"
#include "doorkit/files/shared_file.h"
#include "doorkit/files/text_file.h"
#include "machine/io_error.h"
#include "machine/virtual/virtual_files.h"
#include "temp_dir.h"

namespace {

class SharedFileTest : public DoorTest {
 protected:
  TempDir dir;
};

// Puts the two shared-open routines behind one signature, so the retry tests run the same checks
// on text files and on record files. The result is whether the open succeeded.
struct Opener {
  const char* name;
  std::function<bool(std::string_view path, char mode)> open;
};

const Opener kOpeners[] = {
    {"text", [](std::string_view path, char mode) {
       // The file is local to the call and closed only if the open succeeded, so no lock outlives
       // one iteration of a test's loop. The return value is the open's; the close's own result is
       // not looked at.
       TextFile f;
       bool ok = open_shared_text(f, path, mode);
       if (ok) close_shared_text(f);
       return ok;
     }},
    {"record", [](std::string_view path, char mode) {
       SharedFile f;
       // Record length 1; the retry tests look only at the open, so the record length plays no
       // part in them.
       bool ok = open_shared_file(f, path, mode, 1);
       if (ok) close_shared_file(f);
       return ok;
     }},
};

// Starts count children on the Linux machine; each child's result is its
// exit status.
std::vector<pid_t> start_children(int count, const std::function<int(int child)>& body) {
  std::vector<pid_t> pids;
  // Each child runs body on its own copy of the parent's memory, so the captured i keeps the value
  // it had at the fork. What a child changes in captured variables does not reach the parent; only
  // its exit status, and what it writes to files or pipes, comes back.
  for (int i = 0; i < count; ++i) pids.push_back(fork_linux_child([&] { return body(i); }));
  return pids;
}

/// The children's exit statuses (-1 for one that could not start).
std::vector<int> wait_for(const std::vector<pid_t>& pids) {
  std::vector<int> statuses;
  // Statuses come back in the order the children were started, whatever order they end in, so
  // entry i belongs to child i.
  for (pid_t pid : pids) statuses.push_back(pid < 0 ? -1 : wait_child(pid));
  return statuses;
}

}  // namespace

TEST_F(SharedFileTest, LockReleasedAfterThreeSecondsOpensOnTheNextAttempt) {
  for (const Opener& opener : kOpeners) {
    SCOPED_TRACE(opener.name);
    // Both openers use the same path and expect times that start at 0, so the clock and the record
    // of attempts must start afresh for each.
    reset_process_state();
    std::string path = dir.write("EXITINFO.BBS", "x");
    // The refusal ends between two attempts: the 17th, at 2760 ms, is still refused, and the 18th,
    // at 3120 ms, is the first after 3000.
    vfiles_deny_until(path, 3000);
    EXPECT_TRUE(opener.open(path, 'R'));
    // Five at once, then waits of 120, 140, ... ms; the 18th comes at 3120 ms.
    EXPECT_EQ(vfiles_open_attempt_times(path),
              (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 120, 260, 420, 600, 800, 1020, 1260,
                                          1520, 1800, 2100, 2420, 2760, 3120}));
  }
}

// Pins the full length of the schedule. From the 6th attempt on, attempt n follows a wait of 20 *
// n ms: 120 before the 6th, 1020 before the 51st. That makes 46 waits averaging 570 ms, 26220 ms
// in all, and leaves no wait after the last refusal.
TEST_F(SharedFileTest, LockLongerThanTheScheduleGivesUpAfterFiftyOneAttempts) {
  for (const Opener& opener : kOpeners) {
    SCOPED_TRACE(opener.name);
    reset_process_state();
    std::string path = dir.write("DOOR.SYS", "x");
    vfiles_deny_until(path, kNever);
    EXPECT_FALSE(opener.open(path, 'A'));
    EXPECT_EQ(vfiles_open_attempts(path), 51u);
    EXPECT_EQ(vclock_delayed_ms(), 26220u);
  }
}

// Only a refusal that may pass is worth waiting for. A missing file, a missing directory or an
// unknown mode must fail with the virtual clock still at 0; for the missing file a single attempt
// is counted as well.
TEST_F(SharedFileTest, OtherFailuresEndTheScheduleAtOnce) {
  for (const Opener& opener : kOpeners) {
    for (char mode : {'R', 'A', 'r', 'a'}) {
      SCOPED_TRACE(std::string(opener.name) + " " + mode);
      reset_process_state();
      EXPECT_FALSE(opener.open(dir.file("MISSING"), mode));
      EXPECT_EQ(vfiles_open_attempts(dir.file("MISSING")), 1u);
      EXPECT_EQ(vclock_now(), 0u);
    }
    reset_process_state();
    EXPECT_FALSE(opener.open(dir.file("NODIR/NEW"), 'W'));
    EXPECT_FALSE(opener.open(dir.file("NEW"), 'Q'));  // not a mode
    EXPECT_EQ(vclock_now(), 0u);
  }
}

TEST_F(SharedFileTest, ModesInEitherCase) {
  for (char w : {'W', 'w'}) {
    for (char x : {'X', 'x'}) {
      SCOPED_TRACE(std::string(1, w) + x);
      std::error_code ec;
      // Each of the four letter pairs has to start without the file, or the first X open would
      // append to what the last pair left. The error_code overload reports a failure in ec instead
      // of throwing.
      std::filesystem::remove(dir.file("LOG"), ec);
      TextFile f;
      ASSERT_TRUE(open_shared_text(f, dir.file("LOG"), x));  // X creates what is missing
      text_write_line(f, "one");
      EXPECT_TRUE(close_shared_text(f));
      ASSERT_TRUE(open_shared_text(f, dir.file("LOG"), x));  // and appends to what is there
      text_write_line(f, "two");
      EXPECT_TRUE(close_shared_text(f));
      EXPECT_EQ(dir.read("LOG"), "one\r\ntwo\r\n");
      // W drops the two lines already there: afterwards the file holds just "three", without a
      // line end because text_write adds none.
      ASSERT_TRUE(open_shared_text(f, dir.file("LOG"), w));
      text_write(f, "three");
      EXPECT_TRUE(close_shared_text(f));
      EXPECT_EQ(dir.read("LOG"), "three");
    }
  }
}

// Checks that the new line replaces everything from the first Ctrl-Z (0x1A) found near the end of
// the file. Text after a mark goes too: in "one CR LF, mark, xx, mark, yy" only "one" and its line
// end survive.
TEST_F(SharedFileTest, AppendingCutsAnEndOfFileMarkInTheLastBlock) {
  struct Case {
    const char* name;
    std::string before, after;
  };
  // 202 bytes with the mark at offset 1, so 200 bytes follow it. That is outside the part of the
  // file searched for a mark, and the line goes after the last 'b' with nothing cut.
  std::string far_back = "a\x1A" + std::string(200, 'b');
  const Case cases[] = {
      {"mark at the end", "one\r\n\x1A", "one\r\nnew\r\n"},
      {"first mark of several, junk after it", "one\r\n\x1Axx\x1Ayy", "one\r\nnew\r\n"},
      {"no mark", "one\r\n", "one\r\nnew\r\n"},
      {"empty file", "", "new\r\n"},
      {"only a mark", "\x1A", "new\r\n"},
      {"mark 201 bytes from the end stays", far_back, far_back + "new\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("ZEMBO.VAL", c.before);
    EXPECT_TRUE(append_line_to_file(path, "new"));
    EXPECT_EQ(dir.read("ZEMBO.VAL"), c.after);
  }
}

TEST_F(SharedFileTest, AppendLineCreatesAMissingFileButNotAMissingDirectory) {
  EXPECT_TRUE(append_line_to_file(dir.file("ZEMBO.VAL"), "JOHN SMITH 416-736-1234"));
  // A line is cut to 255 characters before its CR LF is added: of the 300 given here, 45 are
  // dropped and the call still succeeds.
  EXPECT_TRUE(append_line_to_file(dir.file("ZEMBO.VAL"), std::string(300, 'x')));
  EXPECT_EQ(dir.read("ZEMBO.VAL"), "JOHN SMITH 416-736-1234\r\n" + std::string(255, 'x') + "\r\n");
  EXPECT_FALSE(append_line_to_file(dir.file("NODIR/ZEMBO.VAL"), "x"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("NODIR")));
  // A link to one log for every node, made before the log: the log is
  // created where the link leads and the line is there.
  std::filesystem::create_directory(dir.file("shared"));
  std::filesystem::create_symlink("shared/ALL.VAL", dir.file("NODE.VAL"));
  EXPECT_TRUE(append_line_to_file(dir.file("NODE.VAL"), "JANE DOE 416-555-0000"));
  EXPECT_EQ(dir.read("shared/ALL.VAL"), "JANE DOE 416-555-0000\r\n");
  // The append must write through the link. Replacing it with a regular file would split that
  // node's lines from the shared log.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("NODE.VAL")));
}

TEST_F(SharedFileTest, AppendLineHeldSaysWhyThisFileCouldNotBeOpened) {
  // Each refusal is the file's own, not that of a failure earlier in the
  // call (a path through a file: "Not a directory").
  std::string held = dir.write("HELD.VAL", "x");
  vfiles_deny_until(held, kNever);
  std::string read_only = dir.write("READONLY.VAL", "x");
  vfiles_refuse_writing(read_only);
  std::filesystem::create_directory(dir.file("closed"));
  vfiles_refuse_new_entries(dir.file("closed"));
  std::string fifo = dir.file("FIFO.VAL");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {
      {held, "Resource temporarily unavailable"},
      {read_only, "Permission denied"},
      {dir.file("closed/NEW.VAL"), "Permission denied"},
      {dir.file("NODIR/NEW.VAL"), "No such file or directory"},
      {fifo, "Not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MachineFile elsewhere;
    // Fails on purpose, by using a regular file as a directory, so that an older reason is around
    // before each append. If append_line_held reported that one, why would read "Not a directory",
    // which no case expects.
    ASSERT_EQ(files_open(&elsewhere, held + "/UNDER", FileAccess::Read, FileSharing::DenyNone), kIoPathNotFound);
    TextFile f;
    std::string why = "untouched";
    EXPECT_FALSE(append_line_held(f, c.path, "JOHN SMITH", &why));
    EXPECT_EQ(why, c.why);
  }
}

// A failed write is not reported like a failed open: instead of returning false, the append ends
// the program with status 101 and shows the runtime error on the screen's first row.
TEST_F(SharedFileTest, AppendLineWriteIsChecked) {
  vfiles_fail_writes_after(3);
  EXPECT_EQ(exit_status_of([&] { append_line_to_file(dir.file("ZEMBO.VAL"), "JOHN SMITH"); }), 101);
  EXPECT_THAT(screen_row(1), HasSubstr("Runtime error 101"));
}

TEST_F(SharedFileTest, FileExists) {
  std::string held = dir.write("HELD", "x");
  std::string locked = dir.write("LOCKED", "x");
  std::string read_only = dir.write("READONLY", "x");
  vfiles_deny_until(held, kNever);
  vfiles_refuse_writing(read_only);
  MachineFile holder;
  // A real exclusive lock, kept until files_close at the end of the test, so every check of this
  // path runs while it is held.
  ASSERT_EQ(files_open(&holder, locked, FileAccess::ReadWrite, FileSharing::Exclusive), kIoOk);
  std::string fifo = dir.file("FIFO");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A file that is not there says why; one that is leaves the reason alone.
  struct Case {
    std::string path;
    bool exists;
    std::string why;
  };
  const Case cases[] = {
      {dir.write("PLAIN", ""), true, "untouched"},
      {held, true, "untouched"},    // access denied counts as existing
      {locked, true, "untouched"},  // deny none takes no lock, so another's lock is no bar
      {read_only, true, "untouched"},
      {dir.file("MISSING"), false, "No such file or directory"},
      {dir.file("NODIR/MISSING"), false, "No such file or directory"},
      {dir.write("FILE", "x") + "/UNDER", false, "Not a directory"},
      {dir.path, false, "Is a directory"},
      {fifo, false, "not a regular file"},
  };
  for (const Case& c : cases) {
    std::string why = "untouched";
    EXPECT_EQ(file_exists(c.path, &why), c.exists) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
    // The reason is optional: without the second argument the answer must be the same.
    EXPECT_EQ(file_exists(c.path), c.exists) << c.path;
  }
  files_close(&holder);
}

TEST_F(SharedFileTest, CreateEmptyFileTruncates) {
  std::string path = dir.write("DOOR.SYS", "old contents");
  EXPECT_TRUE(create_empty_file(path));
  EXPECT_EQ(dir.read("DOOR.SYS"), "");
  EXPECT_TRUE(create_empty_file(dir.file("NEW")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("NEW")));
  EXPECT_FALSE(create_empty_file(dir.file("NODIR/NEW")));
}

// Ten bytes in records of 4 hold two whole records, so an append starts at offset 8, not at the
// end of the file. The one byte written replaces the '8', and the '9' of the broken last record
// stays: "01234567X9".
TEST_F(SharedFileTest, RecordFilesShareWithoutLocksAndAppendAtTheLastWholeRecord) {
  std::string path = dir.write("EXITINFO.BBS", "0123456789");
  TextFile writer;  // an exclusive holder elsewhere does not stop a deny-none open
  ASSERT_TRUE(open_shared_text(writer, path, 'A'));
  SharedFile f;
  ASSERT_TRUE(open_shared_file(f, path, 'a', 4));
  // One attempt by the text open and one by the record open: the second got in at once, without
  // any retry.
  EXPECT_EQ(vfiles_open_attempts(path), 2u);
  write_record_bytes(f, "X", 1, "EXITINFO.BBS");
  EXPECT_TRUE(close_shared_file(f));
  // Closing a file that is already closed returns false and does not end the program.
  EXPECT_FALSE(close_shared_file(f));
  close_shared_text(writer);
  EXPECT_EQ(dir.read("EXITINFO.BBS"), "01234567X9");

  ASSERT_TRUE(open_shared_file(f, path, 'R', 1));
  char bytes[10];
  read_record_bytes(f, bytes, sizeof bytes, "EXITINFO.BBS");
  EXPECT_EQ(std::string(bytes, 10), "01234567X9");
  // All ten bytes have been read, so one more is past the end, and a short read ends the program
  // with status 100.
  EXPECT_EQ(exit_status_of([&] { read_record_bytes(f, bytes, 1, "EXITINFO.BBS"); }), 100);
}

// Each line carries its writer, its number and a run of 40 letters that belongs to the writer
// (child 2 writes 'c'), so a lost, doubled or mixed line can be told apart when the file is read
// back.
TEST_F(SharedFileTest, EightProcessesAppendingAtOnceLoseNoLine) {
  constexpr int kProcesses = 8;
  constexpr int kLines = 200;
  std::string path = dir.file("ZEMBO.VAL");
  std::vector<int> statuses = wait_for(start_children(kProcesses, [&](int child) {
    int failures = 0;
    for (int i = 0; i < kLines; ++i) {
      std::string line = "node " + std::to_string(child) + " line " + std::to_string(i) + " " +
                         std::string(40, static_cast<char>('a' + child));
      if (!append_line_to_file(path, line)) ++failures;
    }
    // The count of failures travels as the exit status, which holds 0 to 255; at most 200 lines
    // can fail, so the count fits.
    return failures;
  }));
  EXPECT_EQ(statuses, std::vector<int>(kProcesses, 0));

  std::string data = dir.read("ZEMBO.VAL");
  std::vector<std::vector<bool>> seen(kProcesses, std::vector<bool>(kLines, false));
  int lines = 0;
  std::size_t start = 0;
  while (start < data.size()) {
    std::size_t end = data.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "a line without its end";
    std::istringstream in(data.substr(start, end - start));
    std::string node_word, line_word, fill;
    // A number stays at -1 if the line ends before it, and the range check below then refuses the
    // line.
    int child = -1, i = -1;
    in >> node_word >> child >> line_word >> i >> fill;
    ASSERT_TRUE(child >= 0 && child < kProcesses && i >= 0 && i < kLines) << data.substr(start, end - start);
    EXPECT_EQ(fill, std::string(40, static_cast<char>('a' + child)));
    EXPECT_FALSE(seen[child][i]);
    seen[child][i] = true;
    ++lines;
    start = end + 2;
  }
  // No pair of child and line number was seen twice, so a total of 8 * 200 = 1600 means that none
  // is missing.
  EXPECT_EQ(lines, kProcesses * kLines);
}

TEST_F(SharedFileTest, ReaderInAnotherProcessWaitsOutARealExclusiveLock) {
  std::string path = dir.write("DOOR.SYS", "");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  MachineFile holder;
  ASSERT_EQ(files_create(&holder, path, FileSharing::Exclusive), kIoOk);
  std::vector<pid_t> reader = start_children(1, [&](int) {
    // The inherited descriptor shares the holder's lock; only the parent's
    // close is to release it.
    files_close(&holder);
    // Sent only after the child has closed its copy of the holder, so once the parent has read the
    // byte, the parent's descriptor alone keeps the lock. The child's exit status tells where it
    // failed: 3 for this signal, 1 for the open, 2 for the contents.
    if (write(ready[1], "r", 1) != 1) return 3;
    TextFile f;
    if (!open_shared_text(f, path, 'R')) return 1;
    std::string seen = text_read_line(f, 255);
    close_shared_text(f);
    return seen == "released" ? 0 : 2;
  });
  char byte = 0;
  EXPECT_EQ(read(ready[0], &byte, 1), 1);  // the reader is about to open
  // Long enough that its first attempts are refused and the schedule has to
  // wait; the content shows that the open came after the release.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Written while the lock is still held, so a reader that gets in after the close finds the whole
  // word; one that got in earlier would have read an empty file and returned 2.
  EXPECT_EQ(files_write(&holder, "released", 8), kIoOk);
  files_close(&holder);
  EXPECT_EQ(wait_for(reader), std::vector<int>{0});
  close(ready[0]);
  close(ready[1]);
}
