// The machine's files on real directories: sharing locks, errors, the
// primitives of a crash-safe rewrite, and the virtual machine's faults.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include <algorithm>
#include <vector>

#include "door_test.h"
#include "machine/files.h"
#include "machine/io_error.h"
#include "machine/virtual/virtual_files.h"
#include "temp_dir.h"

namespace {

// GoogleTest builds a new fixture object for each test, so each one works with its own TempDir and
// the same names, such as DOOR.SYS or PLAIN, can be used again from test to test. Helpers that
// need GoogleTest checks sit here, while the tests drive the files_* calls and look at the result
// on disk through dir.
class MachineFilesTest : public DoorTest {
 protected:
  TempDir dir;

  // Seeks to the start first, so it can be called straight after a write through the same record.
  // It makes one read of at most 64 bytes and cuts the string to what arrived, so a longer file
  // would come back shortened. The checks are EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  std::string read_all(MachineFile* f) {
    std::string bytes(64, '\0');
    std::size_t got = 0;
    EXPECT_EQ(files_seek(f, 0), kIoOk);
    EXPECT_EQ(files_read(f, bytes.data(), bytes.size(), &got), kIoOk);
    bytes.resize(got);
    return bytes;
  }
};

const char* name_of(FileSharing s) {
  switch (s) {
    case FileSharing::DenyNone: return "deny-none";
    case FileSharing::Shared: return "shared";
    case FileSharing::Exclusive: return "exclusive";
  }
  // Reached only by a value outside the three enumerators. With no default in the switch, a
  // compiler can still warn when a new mode is left out.
  return "?";
}

}  // namespace

// Both opens happen in one process, so the lock has to belong to the open and not to the process.
// Two Shared opens coexist, an Exclusive one conflicts with either locking mode in both orders,
// and DenyNone neither blocks nor is blocked.
TEST_F(MachineFilesTest, LocksOfTwoOpensConflictAsTheSharingModesSay) {
  struct Case {
    FileSharing held, wanted;
    int result;
  };
  const Case cases[] = {
      {FileSharing::Shared, FileSharing::Shared, kIoOk},
      {FileSharing::Shared, FileSharing::Exclusive, kIoAccessDenied},
      {FileSharing::Exclusive, FileSharing::Shared, kIoAccessDenied},
      {FileSharing::Exclusive, FileSharing::Exclusive, kIoAccessDenied},
      {FileSharing::Exclusive, FileSharing::DenyNone, kIoOk},
      {FileSharing::DenyNone, FileSharing::Exclusive, kIoOk},
  };
  std::string path = dir.write("NODE.DAT", "data");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.held)) + " then " + name_of(c.wanted));
    // New records for every case, because an open into a record that is already open is refused
    // for that reason alone and would hide the lock's answer.
    MachineFile holder, other;
    ASSERT_EQ(files_open(&holder, path, FileAccess::Read, c.held), kIoOk);
    EXPECT_EQ(files_open(&other, path, FileAccess::Read, c.wanted), c.result);
    EXPECT_EQ(files_is_open(&other), c.result == kIoOk);
    // A refused open leaves the record closed, and closing that would be an error of its own.
    if (files_is_open(&other)) files_close(&other);
    EXPECT_EQ(files_close(&holder), kIoOk);
    // The close released the lock.
    ASSERT_EQ(files_open(&other, path, FileAccess::Read, FileSharing::Exclusive), kIoOk);
    files_close(&other);
  }
}

// Creating empties an existing file, so the lock has to be won before the contents go. Emptying as
// part of the open itself would destroy another node's data and only then find the lock taken.
TEST_F(MachineFilesTest, CreatingNeverEmptiesAFileInUse) {
  std::string path = dir.write("DOOR.SYS", "held by another node");
  MachineFile holder, writer;
  ASSERT_EQ(files_open(&holder, path, FileAccess::Read, FileSharing::Shared), kIoOk);
  EXPECT_EQ(files_create(&writer, path, FileSharing::Exclusive), kIoAccessDenied);
  EXPECT_EQ(files_open_or_create(&writer, path, FileSharing::Exclusive), kIoAccessDenied);
  // DenyNone asks for no lock and so gets past the holder's Shared one. The check below then shows
  // that neither the two refusals nor this successful open changed the contents.
  ASSERT_EQ(files_open_or_create(&writer, path, FileSharing::DenyNone), kIoOk);
  files_close(&writer);
  EXPECT_EQ(dir.read("DOOR.SYS"), "held by another node");
  ASSERT_EQ(files_open_or_create(&writer, dir.file("NEW"), FileSharing::Exclusive), kIoOk);
  files_close(&writer);
  EXPECT_TRUE(std::filesystem::exists(dir.file("NEW")));
  files_close(&holder);
  // The holder is closed by now, so the exclusive lock is granted. The file is already empty
  // before the first write.
  ASSERT_EQ(files_create(&writer, path, FileSharing::Exclusive), kIoOk);
  EXPECT_EQ(dir.read("DOOR.SYS"), "");
  EXPECT_EQ(files_write(&writer, "new", 3), kIoOk);
  // Reading back through the same record shows that files_create opens for reading as well as
  // writing.
  EXPECT_EQ(read_all(&writer), "new");
  files_close(&writer);
}

// One record is used for all the failed opens, which works because a failed open leaves it closed
// and ready for the next try.
TEST_F(MachineFilesTest, FailuresGiveTheDoorsErrorNumbers) {
  MachineFile f;
  EXPECT_EQ(files_open(&f, dir.file("MISSING"), FileAccess::Read, FileSharing::DenyNone), kIoFileNotFound);
  // A missing directory gives the same number as a missing file. kIoPathNotFound is for a path
  // that runs through something that is not a directory, as in the PLAIN/X case below.
  EXPECT_EQ(files_open(&f, dir.file("NODIR/X"), FileAccess::Read, FileSharing::DenyNone), kIoFileNotFound);
  std::string plain = dir.write("PLAIN", "x");
  EXPECT_EQ(files_open(&f, plain + "/X", FileAccess::Read, FileSharing::DenyNone), kIoPathNotFound);
  EXPECT_EQ(files_open(&f, dir.path, FileAccess::Read, FileSharing::DenyNone), kIoNotAFile);
  EXPECT_EQ(files_create(&f, dir.path, FileSharing::Exclusive), kIoNotAFile);
  EXPECT_FALSE(files_is_open(&f));
  EXPECT_EQ(files_close(&f), kIoFileNotOpen);
  std::size_t got = 0;
  char byte;
  EXPECT_EQ(files_read(&f, &byte, 1, &got), kIoFileNotOpen);
  EXPECT_EQ(files_write(&f, "x", 1), kIoFileNotOpen);
  ASSERT_EQ(files_open(&f, plain, FileAccess::Read, FileSharing::DenyNone), kIoOk);
  // An open into a record already in use is refused and does not replace the file it holds, even
  // though the path itself could be opened.
  EXPECT_EQ(files_open(&f, plain, FileAccess::Read, FileSharing::DenyNone), kIoInvalidHandle);
  files_close(&f);
}

TEST_F(MachineFilesTest, AFileKeepsItsOwnLastFailureWithTheSystemsText) {
  std::string plain = dir.write("PLAIN", "x");
  MachineFile holder;
  // This exclusive lock stays for the whole loop and is what makes the third case fail. The first
  // two cases only build longer paths from the same name, so the lock does not touch them.
  ASSERT_EQ(files_open(&holder, plain, FileAccess::ReadWrite, FileSharing::Exclusive), kIoOk);
  MachineFile reader;
  // The bystander: it stays open while the other records fail, and its own failure must stay unset
  // after each case.
  ASSERT_EQ(files_open(&reader, dir.write("READER", "y"), FileAccess::Read, FileSharing::DenyNone), kIoOk);
  struct Case {
    const char* what;
    // Lambdas without captures convert to plain function pointers, so each case gets the record
    // and the path as arguments.
    int (*fail)(MachineFile* f, const std::string& plain);
    int code;
    const char* text;
  } cases[] = {
      {"a missing file",
       [](MachineFile* f, const std::string& p) {
         return files_open(f, p + ".missing", FileAccess::Read, FileSharing::DenyNone);
       },
       kIoFileNotFound, "No such file or directory"},
      {"a path through a file",
       [](MachineFile* f, const std::string& p) {
         return files_open(f, p + "/X", FileAccess::Read, FileSharing::DenyNone);
       },
       kIoPathNotFound, "Not a directory"},
      {"a lock held through another open",
       [](MachineFile* f, const std::string& p) { return files_open(f, p, FileAccess::Read, FileSharing::Shared); },
       kIoAccessDenied, "Resource temporarily unavailable"},
      {"a file not open", [](MachineFile* f, const std::string&) { return files_sync(f); }, kIoFileNotOpen,
       "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MachineFile f;
    EXPECT_EQ(c.fail(&f, plain), c.code);
    // The returned code and the one kept in the record must agree, so a caller may look at either.
    EXPECT_EQ(f.failed.code, c.code);
    EXPECT_EQ(f.failed.text, c.text);
    // Another file's failure is not this one's.
    EXPECT_TRUE(reader.failed.ok()) << reader.failed.text;
  }
  // A write to a file open for reading only fails on that file, and an
  // open into the record again starts it with no failure.
  EXPECT_EQ(files_write(&reader, "z", 1), kIoInvalidHandle);
  // The text matches that of a file not open, because the system gives the same error for both.
  // Only the code tells them apart: kIoInvalidHandle here, kIoFileNotOpen there.
  EXPECT_EQ(reader.failed.text, "Bad file descriptor");
  EXPECT_TRUE(holder.failed.ok());
  files_close(&reader);
  ASSERT_EQ(files_open(&reader, dir.file("READER"), FileAccess::Read, FileSharing::DenyNone), kIoOk);
  EXPECT_TRUE(reader.failed.ok()) << reader.failed.text;
  files_close(&reader);
  files_close(&holder);
}

TEST_F(MachineFilesTest, OnlyRegularFilesAreOpenedAndNoneIsWaitedFor) {
  // A FIFO nobody writes would block an open for reading; a device never
  // ends. Neither is opened, whatever the access or the sharing.
  std::string fifo = dir.file("DOOR.SYS");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::string device_link = dir.file("EXITINFO.BBS");
  // The link itself is harmless to look at; the refusal has to come from what it leads to, so the
  // check must follow links.
  std::filesystem::create_symlink("/dev/zero", device_link);
  std::vector<std::string> paths{fifo, device_link};
  // A device node itself, the test's own (a null device), where we may make one.
  std::string device = dir.file("DORINFO1.DEF");
  // Making a device node takes a privilege that ordinary users lack. When the call fails the path
  // is left out, and the test goes on with the other two.
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) paths.push_back(device);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    MachineFile f;
    EXPECT_EQ(files_open(&f, path, FileAccess::Read, FileSharing::Shared), kIoNotAFile);
    EXPECT_EQ(files_open(&f, path, FileAccess::ReadWrite, FileSharing::DenyNone), kIoNotAFile);
    EXPECT_EQ(files_open_or_create(&f, path, FileSharing::DenyNone), kIoNotAFile);
    EXPECT_EQ(files_create(&f, path, FileSharing::Exclusive), kIoNotAFile);
    // This reason is the library's own wording, since the system reports no error for such a file.
    EXPECT_EQ(f.failed.text, "Not a regular file");
    EXPECT_FALSE(files_is_open(&f));
  }
  // A refused create must also leave the entry alone. Had one of the calls replaced the FIFO or
  // the device by a new file, these two checks would find a regular file there.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  for (const std::string& path : paths) EXPECT_FALSE(std::filesystem::is_regular_file(path)) << path;
}

// The append to the sysop's log says why it refused a file in its status,
// one reason per kind of file it will not trust, and the system's own text
// where the system refused.
TEST_F(MachineFilesTest, TheLogAppendsRefusalCarriesItsReason) {
  std::string open_to_all = dir.write("OPEN", "x");
  // The mode is set by chmod because the umask can take bits away from a mode given at creation.
  ASSERT_EQ(chmod(open_to_all.c_str(), 0666), 0);
  std::string linked = dir.file("LINKED");
  // The target would be refused too, but for its mode. Expecting "a symbolic link" proves that the
  // link is judged itself and not followed.
  std::filesystem::create_symlink(open_to_all, linked);
  std::string first = dir.write("FIRST", "x");
  // Not writable by every user, so the mode gives no reason to refuse and the hard link below is
  // the only one left.
  ASSERT_EQ(chmod(first.c_str(), 0640), 0);
  std::string second = dir.file("SECOND");
  // The count of names belongs to the file, not to one entry, so SECOND reports 2 names although
  // FIRST was there before it.
  std::filesystem::create_hard_link(first, second);
  std::string fifo = dir.file("FIFO");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0640), 0);
  struct Case {
    std::string path;
    int code;
    std::string text;
  } cases[] = {
      {open_to_all, kIoRefused, "writable by every user (mode 0666)"},
      {linked, kIoRefused, "a symbolic link"},
      {second, kIoRefused, "2 names (a hard link)"},
      {fifo, kIoRefused, "not a regular file"},
      {dir.file("NODIR/zembo.log"), kIoFileNotFound, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MachineFile f;
    // Unlike files_open, this call returns the code and the text together, so the reason can be
    // checked without looking into the record.
    IoStatus status = files_open_append(&f, c.path, FileSharing::Exclusive, 0640);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.text, c.text);
    EXPECT_FALSE(files_is_open(&f));
  }

  MachineFile log;
  // The log does not exist yet, so this open also creates it. Success carries an empty text.
  IoStatus opened = files_open_append(&log, dir.file("zembo.log"), FileSharing::Exclusive, 0640);
  EXPECT_TRUE(opened.ok());
  EXPECT_EQ(opened.text, "");
  // The record still holds the log, so this fails before the path matters, and even this refusal
  // must bring a text.
  IoStatus again = files_open_append(&log, dir.file("zembo.log"), FileSharing::Exclusive, 0640);
  EXPECT_EQ(again.code, kIoInvalidHandle);
  EXPECT_FALSE(again.text.empty());
  files_close(&log);
}

// All the questions are asked first, under a watch for opens, and only then is each path really
// opened and the two codes compared. Mixing the two steps would let the real opens trip the watch
// and the attempt counts.
TEST_F(MachineFilesTest, MayOpenAnswersAsAnOpenForReadingAndWritingWithoutOpening) {
  std::string plain = dir.write("PLAIN", "x");
  std::string fifo = dir.file("FIFO");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::string device_link = dir.file("DEVICE");
  std::filesystem::create_symlink("/dev/zero", device_link);
  std::string dangling = dir.file("DANGLING");
  std::filesystem::create_symlink(dir.file("NOWHERE"), dangling);
  std::string held = dir.write("HELD", "x");
  vfiles_deny_until(held, kNever);
  std::string read_only = dir.write("READONLY", "x");
  // Reading stays possible here. The question is about reading and writing together, so the answer
  // must still be a refusal.
  vfiles_refuse_writing(read_only);
  const std::string paths[] = {plain,  dir.file("MISSING"), dir.file("NODIR/X"), plain + "/X", dir.path,
                               fifo,   device_link,         dangling,            held,         read_only};
  // Without IN_NONBLOCK the read below would wait forever in the good case, where no event has
  // been queued.
  int inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify, 0);
  // Added after the files are set up, so that opens made while preparing them are not reported. It
  // covers the directory and the entries directly in it.
  ASSERT_GE(inotify_add_watch(inotify, dir.path.c_str(), IN_OPEN), 0);
  std::vector<int> asked;
  for (const std::string& path : paths) asked.push_back(files_may_open(path).code);
  char events[4096];
  // An empty queue makes the read return -1; any open in the directory would give a positive count
  // of bytes.
  EXPECT_LT(read(inotify, events, sizeof events), 0) << "something was opened";
  close(inotify);
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    SCOPED_TRACE(paths[i]);
    // Has to come before the files_open below, which counts as an attempt itself.
    EXPECT_EQ(vfiles_open_attempts(paths[i]), 0u);
    MachineFile f;
    EXPECT_EQ(asked[i], files_open(&f, paths[i], FileAccess::ReadWrite, FileSharing::DenyNone));
    if (files_is_open(&f)) files_close(&f);
  }
  // Fixed answers for some paths, so that both calls being wrong in the same way is noticed. The
  // numbers are positions in paths: 0 is plain, 4 the directory, 8 held and 9 read_only. Add new
  // paths at the end or these shift.
  EXPECT_EQ(asked[0], kIoOk);
  EXPECT_EQ(asked[4], kIoNotAFile);
  EXPECT_EQ(asked[8], kIoAccessDenied);
  EXPECT_EQ(asked[9], kIoAccessDenied);
  // A file the permissions keep from the process, where it is not root.
  if (geteuid() != 0) {
    // Mode 0444 still allows reading, so the refusal comes from the writing half. Root passes over
    // permission bits, hence the condition around this block.
    std::string locked_away = dir.write("MODE0444", "x");
    ASSERT_EQ(chmod(locked_away.c_str(), 0444), 0);
    IoStatus status = files_may_open(locked_away);
    EXPECT_EQ(status.code, kIoAccessDenied);
    EXPECT_EQ(status.text, "Permission denied");
  }
}

TEST_F(MachineFilesTest, OpenOrCreateMakesTheFileALinkLeadsTo) {
  // One log for every node: the link is there before the log is.
  std::filesystem::create_directory(dir.file("shared"));
  // A relative target is resolved from the directory of the link, not from the working directory.
  // The directory shared exists but the file does not, so the link dangles when it is opened.
  std::filesystem::create_symlink("shared/ZEMBO.VAL", dir.file("ZEMBO.VAL"));
  MachineFile f;
  // An exclusive creation (O_EXCL) would fail here, because a link counts as an existing name even
  // when its target is missing.
  ASSERT_EQ(files_open_or_create(&f, dir.file("ZEMBO.VAL"), FileSharing::Exclusive), kIoOk);
  ASSERT_EQ(files_write(&f, "line\r\n", 6), kIoOk);
  files_close(&f);
  // The link must survive. A new file put in its place would give this node a log of its own.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("ZEMBO.VAL")));
  EXPECT_EQ(dir.read("shared/ZEMBO.VAL"), "line\r\n");
  // An existing file is opened as it is, never emptied.
  ASSERT_EQ(files_open_or_create(&f, dir.file("ZEMBO.VAL"), FileSharing::Exclusive), kIoOk);
  files_close(&f);
  EXPECT_EQ(dir.read("shared/ZEMBO.VAL"), "line\r\n");
}

TEST_F(MachineFilesTest, SeekSizeAndTruncate) {
  MachineFile f;
  ASSERT_EQ(files_create(&f, dir.file("REC"), FileSharing::Exclusive), kIoOk);
  ASSERT_EQ(files_write(&f, "0123456789", 10), kIoOk);
  std::uint64_t size = 0;
  EXPECT_EQ(files_size(&f, &size), kIoOk);
  EXPECT_EQ(size, 10u);
  // The position is still 10 after the write, past the new end. That is harmless here because
  // read_all seeks to 0 before it reads.
  EXPECT_EQ(files_truncate(&f, 4), kIoOk);
  EXPECT_EQ(files_sync(&f), kIoOk);
  EXPECT_EQ(read_all(&f), "0123");
  EXPECT_EQ(files_seek(&f, 2), kIoOk);
  char two[3] = {};
  std::size_t got = 0;
  // Asks for 3 bytes at position 2 of a file of 4, so only those at 2 and 3 are left to give.
  EXPECT_EQ(files_read(&f, two, 3, &got), kIoOk);
  EXPECT_EQ(got, 2u);  // short at the end of the file, not an error
  EXPECT_EQ(std::string(two, got), "23");
  files_close(&f);
}

// Walks through a crash-safe rewrite in its required order: temporary file, write, mode, sync,
// close, rename, sync of the directory. Until the rename the old file stays whole under its name.
TEST_F(MachineFilesTest, TemporaryFileRenamedOverTheOriginalKeepsItsMode) {
  std::string original = dir.write("DOOR.SYS", "old");
  ASSERT_EQ(chmod(original.c_str(), 0640), 0);
  MachineFile a, b;
  ASSERT_EQ(files_create_temp(&a, dir.path), kIoOk);
  ASSERT_EQ(files_create_temp(&b, dir.path), kIoOk);
  EXPECT_NE(a.path, b.path);
  // The temporary file has to be in the directory of the original, since a rename cannot cross
  // file systems.
  EXPECT_EQ(std::filesystem::path(a.path).parent_path(), std::filesystem::path(dir.path));
  ASSERT_EQ(files_write(&a, "new", 3), kIoOk);
  // Done before the rename, so the original's name never shows a file with the temporary one's
  // mode.
  EXPECT_EQ(files_copy_mode_and_owner(&a, original), kIoOk);
  // The data must reach the disk before the name does; otherwise a crash after the rename could
  // leave DOOR.SYS with missing contents.
  EXPECT_EQ(files_sync(&a), kIoOk);
  EXPECT_EQ(files_close(&a), kIoOk);
  EXPECT_EQ(files_rename(a.path, original), kIoOk);
  // A rename is a change to the directory, so it needs a sync of its own to last through a crash.
  EXPECT_EQ(files_sync_directory(dir.path), kIoOk);
  EXPECT_EQ(dir.read("DOOR.SYS"), "new");
  struct stat st{};
  ASSERT_EQ(stat(original.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  std::vector<std::string> names;
  files_close(&b);
  // Closing does not delete a temporary file and leaves its path readable in the record, so the
  // caller can and must remove it.
  EXPECT_EQ(files_remove(b.path), kIoOk);
  EXPECT_EQ(files_remove(b.path), kIoFileNotFound);
  dir.write("dorinfo1.def", "");
  EXPECT_EQ(files_list_directory(dir.path, &names), kIoOk);
  // Directory order is unspecified. After sorting by byte value, capitals come before small
  // letters.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DOOR.SYS", "dorinfo1.def"}));
  EXPECT_EQ(files_list_directory(dir.file("NODIR"), &names), kIoFileNotFound);
  // A failed listing empties the vector, so the two names from the call before do not linger.
  EXPECT_TRUE(names.empty());
}

TEST_F(MachineFilesTest, DeniedPathRefusesUntilItsTimeAndCountsEveryAttempt) {
  std::string path = dir.write("ZEMBO.VAL", "");
  // The path is spelled with an extra "/./" on purpose: a fault must match the file however its
  // path is written.
  vfiles_deny_until(dir.path + "/./ZEMBO.VAL", 1000);
  MachineFile f;
  EXPECT_EQ(files_open(&f, path, FileAccess::Read, FileSharing::DenyNone), kIoAccessDenied);
  vclock_advance(999);
  EXPECT_EQ(files_create(&f, path, FileSharing::Exclusive), kIoAccessDenied);
  // The clock goes from 999 to 1000, the given limit, and the open succeeds. The denial therefore
  // covers times below the limit and not the limit itself.
  vclock_advance(1);
  EXPECT_EQ(files_open(&f, path, FileAccess::Read, FileSharing::Shared), kIoOk);
  files_close(&f);
  // Refused attempts count as much as the successful one, and files_create counts like files_open.
  EXPECT_EQ(vfiles_open_attempts(path), 3u);
  EXPECT_EQ(vfiles_open_attempt_times(path), (std::vector<std::uint64_t>{0, 999, 1000}));
  EXPECT_EQ(vfiles_open_attempts(dir.file("OTHER")), 0u);
}

TEST_F(MachineFilesTest, RefusedDirectoryTakesNoNewEntriesButExistingFilesStillOpen) {
  std::string existing = dir.write("DOOR.SYS", "old");
  // The trailing slash must not keep the fault from matching the same directory without it.
  vfiles_refuse_new_entries(dir.path + "/");
  MachineFile f;
  EXPECT_EQ(files_create_temp(&f, dir.path), kIoAccessDenied);
  EXPECT_EQ(files_create(&f, dir.file("NEW"), FileSharing::Exclusive), kIoAccessDenied);
  EXPECT_FALSE(std::filesystem::exists(dir.file("NEW")));
  // Renaming and removing change the directory's entries as well, so both are refused and DOOR.SYS
  // stays where it is.
  EXPECT_EQ(files_rename(existing, dir.file("MOVED")), kIoAccessDenied);
  EXPECT_EQ(files_remove(existing), kIoAccessDenied);
  // The entry already exists, so emptying the file adds nothing to the directory and is allowed.
  ASSERT_EQ(files_create(&f, existing, FileSharing::Exclusive), kIoOk);
  files_close(&f);
  EXPECT_EQ(dir.read("DOOR.SYS"), "");
}

TEST_F(MachineFilesTest, FullDiskStoresWhatFitsThenFails) {
  MachineFile f;
  ASSERT_EQ(files_create(&f, dir.file("LOG"), FileSharing::Exclusive), kIoOk);
  // Five bytes may still be stored. "abc" takes 3, "defg" gets only "de" in and fails, and "h"
  // finds no room, which leaves "abcde".
  vfiles_fail_writes_after(5);
  EXPECT_EQ(files_write(&f, "abc", 3), kIoOk);
  EXPECT_EQ(files_write(&f, "defg", 4), kIoWriteFailed);
  EXPECT_EQ(files_write(&f, "h", 1), kIoWriteFailed);
  files_close(&f);
  EXPECT_EQ(dir.read("LOG"), "abcde");

  machine_use_virtual();  // lifts the fault
  // This open neither empties the file nor goes to its end, so "XY" replaces the first two bytes
  // and "cde" stays.
  ASSERT_EQ(files_open(&f, dir.file("LOG"), FileAccess::ReadWrite, FileSharing::Exclusive), kIoOk);
  EXPECT_EQ(files_write(&f, "XY", 2), kIoOk);
  files_close(&f);
  EXPECT_EQ(dir.read("LOG"), "XYcde");
}
