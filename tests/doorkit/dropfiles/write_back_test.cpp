// Tests of the write-back of a drop file: the crash-safe replacement, the
// rewrite in place, and the files it must leave alone.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "doorkit/call_record.h"
#include "machine/files.h"
#include "dropfile_fixture.h"

namespace {
struct Writer {
  const char* name;
  std::string contents;
  bool (*write)();
  std::uint16_t exit_code_on_failure;
};

std::vector<Writer> writers() {
  return {{"DOOR.SYS", board_text(board_door_sys_lines()), write_door_sys, 0},
          {"EXITINFO.BBS", plain_exitinfo_file(), write_exitinfo, kExitExitInfoFailed}};
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

/// A file's extended attribute, "" when it has none by that name.
std::string attribute_of(const std::string& path, const char* name) {
  std::string value(4096, '\0');
  ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
  value.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
  return value;
}

/// The POSIX ACL of a mode 0664 file that also lets user 65534 read and
/// write it, as system.posix_acl_access holds it (what `setfacl -m
/// u:65534:rw` writes): a version word, then tag, permissions and id per
/// entry.
std::string acl_letting_65534_write() {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const std::uint32_t kVersion = 2, kAnyone = 0xFFFFFFFF;
  const Entry entries[] = {{0x01, 6, kAnyone}, {0x02, 6, 65534}, {0x04, 6, kAnyone},
                           {0x10, 6, kAnyone}, {0x20, 4, kAnyone}};
  std::string acl(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
  for (const Entry& e : entries) {
    acl.append(reinterpret_cast<const char*>(&e.tag), 2);
    acl.append(reinterpret_cast<const char*>(&e.perm), 2);
    acl.append(reinterpret_cast<const char*>(&e.id), 4);
  }
  return acl;
}

/// A drop file longer than what is written back over it: DOOR.SYS with
/// lines past the 52nd, EXITINFO.BBS with bytes past its record.
std::string longer_file(const Writer& w) {
  return w.contents + (w.write == write_door_sys ? std::string("EXTRA\r\nLINES\r\n") : std::string(100, 'T'));
}

/// A file-size limit on this process while it lives, with SIGXFSZ ignored
/// as the door ignores it, so a write past the limit fails (EFBIG).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower{bytes, saved_.rlim_max};
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*handler_)(int) = SIG_DFL;
};
}  // namespace

class DropFileWriteBack : public DropFileTest {
 protected:
  /// A fresh door that has read w's drop file in a board directory of its
  /// own and raised the level: the full path of the drop file. The board is
  /// "node<n>/" for the n-th board of the test.
  std::string read_on_new_board(const Writer& w) { return read_on_new_board(w, w.contents); }
  /// The same with the drop file holding contents.
  std::string read_on_new_board(const Writer& w, const std::string& contents) {
    reset_process_state();
    board_ = "node" + std::to_string(++boards_) + "/";
    write_file(board_ + w.name, contents);
    std::string path = at(board_ + w.name);
    EXPECT_TRUE(open_drop_file(path));
    door.security_level = 100;
    return path;
  }
  std::string board_;
  int boards_ = 0;
};

TEST_F(DropFileWriteBack, AWriteThatFailsEndsWithItsRunTimeErrorAndLeavesTheOldFileWhole) {
  struct Fault {
    const char* what;
    std::uint64_t bytes_that_fit;
  } faults[] = {{"the disk fills after 10 bytes", 10}, {"the disk is full", 0}};
  for (const Writer& w : writers()) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(w.name) + ": " + fault.what);
      std::string path = read_on_new_board(w);
      const std::string& board = board_;
      vfiles_fail_writes_after(fault.bytes_that_fit);
      EXPECT_EQ(exit_status_of([&] { w.write(); }), 101);
      vfiles_fail_writes_after(kNever);
      EXPECT_EQ(read_file(board + w.name), w.contents);
      EXPECT_EQ(directory_names(board), std::vector<std::string>{w.name});
      // Said on the local console, with the system's reason, before the
      // run-time error.
      std::string said = console_transcript();
      std::size_t told = said.find("Cannot write back \"" + path + "\": No space left on device.");
      EXPECT_NE(told, std::string::npos) << said;
      EXPECT_LT(told, said.find("Runtime error 101 at " + path + "."));
    }
  }
}

TEST_F(DropFileWriteBack, WhereNoReplacementCanStandInTheFileIsRewrittenInPlace) {
  // Each reason a new file cannot take the drop file's place, made so on a
  // board of its own; the drop file there has mode 0640, which a temporary
  // file renamed over it would not have.
  struct Reason {
    const char* what;
    void (*arrange)(const std::string& board, const std::string& path);
  } reasons[] = {
      {"the directory takes no new file", [](const std::string& board, const std::string&) {
         vfiles_refuse_new_entries(board);
       }},
      // Giving the new file the old one's owner, mode or extended attributes
      // fails (a file system that takes no attributes).
      {"the new file cannot take the old one's attributes",
       [](const std::string&, const std::string&) { vfiles_fail_attribute_copies(ENOTSUP); }},
      // A replacement would leave the other name on the old contents.
      {"the file has a second name", [](const std::string& board, const std::string& path) {
         ASSERT_EQ(link(path.c_str(), (board + "/LINKED").c_str()), 0);
       }},
  };
  for (const Writer& w : writers()) {
    for (const Reason& reason : reasons) {
      SCOPED_TRACE(std::string(w.name) + ": " + reason.what);
      // The old file is longer than the new contents, so the rewrite must
      // cut it: it ends holding the very bytes the crash-safe form gives.
      std::string replaced_path = read_on_new_board(w, longer_file(w));
      ASSERT_TRUE(w.write());
      std::string replaced = file_bytes(replaced_path);
      EXPECT_NE(replaced, longer_file(w));
      std::string path = read_on_new_board(w, longer_file(w));
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
      ino_t before = inode_of(path);
      reason.arrange(at(board_), path);
      std::vector<std::string> names = directory_names(board_);
      ASSERT_TRUE(w.write());
      vfiles_fail_attribute_copies(0);
      // Every name of the file holds the new bytes, on the same inode.
      for (const std::string& name : names) {
        EXPECT_EQ(read_file(board_ + name), replaced) << name;
        EXPECT_EQ(inode_of(at(board_ + name)), before) << name;
      }
      EXPECT_EQ(mode_of(path), 0640u);
      // The rewrite went to the file itself, flushed, with no temporary
      // file and nothing renamed.
      std::vector<std::string> ops = vfiles_operations();
      EXPECT_EQ(std::count(ops.begin(), ops.end(), "sync " + path), 1) << ::testing::PrintToString(ops);
      EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const std::string& op) { return op.rfind("rename ", 0) == 0; }),
                0)
          << ::testing::PrintToString(ops);
      EXPECT_EQ(directory_names(board_), names);
      EXPECT_THAT(console_transcript(), Not(HasSubstr("Cannot write back")));
    }
  }
}

TEST_F(DropFileWriteBack, AnInPlaceRewriteThatFailsPutsTheOldBytesBack) {
  // A DOOR.SYS of 20 lines is written back with 52. A file-size limit at its
  // old length: the rewrite in place fails part way, the old bytes go back,
  // and the door ends with the run-time error.
  Writer w = writers().front();
  std::vector<std::string> lines = board_door_sys_lines();
  lines.resize(20);
  std::string old = board_text(lines);
  std::string path = read_on_new_board(w, old);
  vfiles_refuse_new_entries(at(board_));
  int status = 0;
  {
    FileSizeLimit limit(old.size());
    status = exit_status_of([&] { w.write(); });
  }
  EXPECT_EQ(status, 101);
  EXPECT_EQ(file_bytes(path), old);
  EXPECT_EQ(directory_names(board_), std::vector<std::string>{w.name});
  EXPECT_THAT(console_transcript(), HasSubstr("Cannot write back \"" + path + "\": File too large."));
}

TEST_F(DropFileWriteBack, AFileTheDoorMayNotWriteIsNotWrittenNorWaitedFor) {
  // The BBS's 0644 DOOR.SYS, a 0444 one: the write-back asks the file first
  // and opens nothing for writing, so no retry schedule runs out on it.
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    std::string path = read_on_new_board(w);
    vfiles_refuse_writing(path);
    std::uint32_t opens = vfiles_open_attempts(path);
    std::uint64_t started = vclock_now();
    EXPECT_FALSE(w.write());
    EXPECT_EQ(door.exit_code, w.exit_code_on_failure);
    // EXITINFO.BBS is read again before it is written back: that open only.
    EXPECT_EQ(vfiles_open_attempts(path) - opens, w.write == write_exitinfo ? 1u : 0u);
    EXPECT_EQ(vclock_now(), started);
    EXPECT_EQ(file_bytes(path), w.contents);
    EXPECT_EQ(directory_names(board_), std::vector<std::string>{w.name});
    EXPECT_THAT(console_transcript(), HasSubstr("Cannot write back \"" + path + "\": Permission denied."));
    EXPECT_EQ(call_record_get("writeback_cause"), path + ": Permission denied");
  }
}

TEST_F(DropFileWriteBack, EachFailureIsToldWithItsOwnTextWhateverFailedBeforeIt) {
  // The sysop reads why this write-back failed, not the reason of some
  // other file that failed earlier in the call (here a path through a file,
  // "Not a directory").
  struct Fault {
    const char* what;
    void (*make)(const std::string& path);
    const char* text;
    int exit_status;  ///< -1: the write-back fails without ending the door
  } faults[] = {
      {"the BBS holds the file through every retry", [](const std::string& path) { vfiles_deny_until(path, kNever); },
       "Resource temporarily unavailable", -1},
      {"the door may not write it", [](const std::string& path) { vfiles_refuse_writing(path); }, "Permission denied",
       -1},
      {"the file is gone", [](const std::string& path) { std::filesystem::remove(path); },
       "No such file or directory", -1},
      {"the disk is full", [](const std::string&) { vfiles_fail_writes_after(0); }, "No space left on device", 101},
  };
  for (const Writer& w : writers()) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(w.name) + ": " + fault.what);
      std::string path = read_on_new_board(w);
      MachineFile elsewhere;
      ASSERT_EQ(files_open(&elsewhere, path + "/DORINFO1.DEF", FileAccess::Read, FileSharing::DenyNone),
                kIoPathNotFound);
      fault.make(path);
      EXPECT_EQ(exit_status_of([&] { w.write(); }), fault.exit_status);
      vfiles_fail_writes_after(kNever);
      EXPECT_THAT(console_transcript(),
                  HasSubstr("Cannot write back \"" + path + "\": " + std::string(fault.text) + "."));
      EXPECT_EQ(call_record_get("writeback_cause"), path + ": " + fault.text);
    }
  }
}

TEST_F(DropFileWriteBack, ADropFileThatIsNoRegularFileIsLeftAloneAndSaidSo) {
  // A DOOR.SYS link to a device node or a FIFO: neither is replaced by a
  // file. Both are made in the test's own directory, so a write-back gone
  // wrong replaces nothing of the machine's own (/dev/null, say).
  std::vector<std::string> targets{at("line.fifo")};
  ASSERT_EQ(mkfifo(targets[0].c_str(), 0666), 0);
  bool device = mknod(at("modem").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  if (device) targets.push_back(at("modem"));
  for (const std::string& target : targets) {
    for (const Writer& w : writers()) {
      SCOPED_TRACE(std::string(w.name) + " -> " + target);
      std::string path = read_on_new_board(w);
      const std::string& board = board_;
      struct stat before {};
      ASSERT_EQ(lstat(target.c_str(), &before), 0);
      std::filesystem::remove(path);
      std::filesystem::create_symlink(target, path);
      EXPECT_FALSE(w.write());
      // EXITINFO.BBS is read again first, and a record that can't be read is
      // not written: no exit code, as for any file that can't be opened.
      EXPECT_EQ(door.exit_code, 0);
      EXPECT_THAT(console_transcript(), HasSubstr("Cannot write back \"" + path + "\": Not a regular file."));
      // And in the record of the call, beside the outcome the dialogue gives.
      EXPECT_EQ(call_record_get("writeback"), "failed");
      EXPECT_EQ(call_record_get("writeback_cause"), path + ": Not a regular file");
      struct stat after {};
      ASSERT_EQ(lstat(target.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_TRUE(std::filesystem::is_symlink(path));
      EXPECT_EQ(directory_names(board), std::vector<std::string>{w.name});
    }
  }
  if (!device) GTEST_SKIP() << "making a device node needs root; only the FIFO was tried";
}

TEST_F(DropFileWriteBack, TheTemporaryFileIsFlushedBeforeItIsRenamedOverTheDropFile) {
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    std::string path = read_on_new_board(w);
    ASSERT_TRUE(w.write());
    std::vector<std::string> ops = vfiles_operations();
    auto temp = std::find_if(ops.begin(), ops.end(), [](const std::string& op) { return op.rfind("create-temp ", 0) == 0; });
    ASSERT_NE(temp, ops.end()) << ::testing::PrintToString(ops);
    std::string temp_path = temp->substr(std::string("create-temp ").size());
    auto synced = std::find(temp, ops.end(), "sync " + temp_path);
    auto renamed = std::find(temp, ops.end(), "rename " + temp_path + " " + path);
    ASSERT_NE(renamed, ops.end()) << ::testing::PrintToString(ops);
    EXPECT_LT(synced, renamed) << ::testing::PrintToString(ops);
  }
}

TEST_F(DropFileWriteBack, TheReplacedFileKeepsItsPermissions) {
  for (const Writer& w : writers()) {
    for (mode_t mode : {0600, 0640, 0664, 02664}) {
      SCOPED_TRACE(std::string(w.name) + " " + std::to_string(mode));
      std::string path = read_on_new_board(w);
      ASSERT_EQ(chmod(path.c_str(), mode), 0);
      ASSERT_TRUE(w.write());
      EXPECT_NE(file_bytes(path), w.contents);
      EXPECT_EQ(mode_of(path), mode);
      EXPECT_EQ(directory_names(board_), std::vector<std::string>{w.name});
    }
  }
}

TEST_F(DropFileWriteBack, AFileInTheCurrentDirectoryIsReplacedThere) {
  write_file("DOOR.SYS", board_text(board_door_sys_lines()));
  std::string before = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  open_drop_file("DOOR.SYS");
  door.security_level = 77;
  bool written = write_drop_file();
  std::filesystem::current_path(before);
  EXPECT_TRUE(written);
  EXPECT_EQ(crlf_split(read_file("DOOR.SYS"))[14], "77");
  EXPECT_EQ(directory_names(), std::vector<std::string>{"DOOR.SYS"});
}

TEST_F(DropFileWriteBack, ADropFileReachedThroughALinkIsReplacedWhereItLives) {
  int n = 0;
  for (const Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    reset_process_state();
    std::string store = "store" + std::to_string(++n) + "/";
    std::string node = "node" + std::to_string(n) + "/";
    write_file(store + w.name, w.contents);
    std::filesystem::create_directories(at(node));
    std::filesystem::create_symlink(at(store + w.name), at(node + w.name));
    ASSERT_TRUE(open_drop_file(at(node + w.name)));
    door.security_level = 100;
    ASSERT_TRUE(w.write());
    EXPECT_TRUE(std::filesystem::is_symlink(at(node + w.name)));
    EXPECT_NE(read_file(store + w.name), w.contents);
    EXPECT_EQ(read_file(node + w.name), read_file(store + w.name));
    EXPECT_EQ(directory_names(store), std::vector<std::string>{w.name});
  }
}

TEST_F(DropFileWriteBack, TheReplacedFileKeepsItsAclAndExtendedAttributesAndTakesNoOthers) {
  // The ACL lets user 65534 (a BBS's own user, say) write the file. A
  // directory's default ACL would give every new file in it an ACL of its
  // own: a drop file that had none before has none after.
  struct Case {
    const char* what;
    mode_t mode;
    bool on_the_file;       // the ACL and user.bbs.node=1 on the drop file
    bool as_the_default;    // the ACL as the directory's default
  } cases[] = {{"an ACL and a user attribute on the file", 0664, true, false},
               {"a default ACL on the directory only", 0640, false, true}};
  const std::string acl = acl_letting_65534_write();
  for (const Writer& w : writers()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ": " + c.what);
      std::string path = read_on_new_board(w);
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
      bool taken = (!c.on_the_file || (setxattr(path.c_str(), "user.bbs.node", "1", 1, 0) == 0 &&
                                       setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0)) &&
                   (!c.as_the_default ||
                    setxattr(at(board_).c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) == 0);
      if (!taken)
        GTEST_SKIP() << "the temporary directory's file system takes no ACL or user attribute: "
                     << std::strerror(errno);
      ino_t before = inode_of(path);
      ASSERT_TRUE(w.write());
      EXPECT_NE(file_bytes(path), w.contents);
      EXPECT_NE(inode_of(path), before) << "rewritten in place, not replaced";
      EXPECT_EQ(attribute_of(path, "user.bbs.node"), c.on_the_file ? "1" : "");
      EXPECT_EQ(attribute_of(path, "system.posix_acl_access"), c.on_the_file ? acl : "");
      EXPECT_EQ(mode_of(path), c.mode);
      EXPECT_EQ(directory_names(board_), std::vector<std::string>{w.name});
    }
  }
}
