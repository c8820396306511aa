// Tests of the crash-safe replacement of a drop file.

#include <sys/stat.h>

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
}  // namespace

using DropFileWriteBack = DropFileTest;

TEST_F(DropFileWriteBack, AFailureAtAnyPointLeavesTheOldFileWhole) {
  struct Fault {
    const char* what;
    void (*inject)(const std::string& dir);
  } faults[] = {
      {"no temporary file in the directory", [](const std::string& dir) { vfiles_refuse_new_entries(dir); }},
      {"the disk fills after 10 bytes", [](const std::string&) { vfiles_fail_writes_after(10); }},
      {"the disk is full", [](const std::string&) { vfiles_fail_writes_after(0); }},
  };
  int n = 0;
  for (const Writer& w : writers()) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(w.name) + ": " + fault.what);
      reset_process_state();
      std::string board = "node" + std::to_string(++n) + "/";
      write_file(board + w.name, w.contents);
      ASSERT_TRUE(open_drop_file(at(board + w.name)));
      door.security_level = 100;
      fault.inject(at(board));
      EXPECT_FALSE(w.write());
      EXPECT_EQ(door.exit_code, w.exit_code_on_failure);
      EXPECT_EQ(read_file(board + w.name), w.contents);
      EXPECT_EQ(directory_names(board), std::vector<std::string>{w.name});
    }
  }
}

TEST_F(DropFileWriteBack, TheReplacedFileKeepsItsPermissions) {
  int n = 0;
  for (const Writer& w : writers()) {
    for (mode_t mode : {0600, 0640, 0664}) {
      SCOPED_TRACE(std::string(w.name) + " " + std::to_string(mode));
      reset_process_state();
      std::string file = "node" + std::to_string(++n) + "/" + w.name;
      write_file(file, w.contents);
      ASSERT_EQ(chmod(at(file).c_str(), mode), 0);
      ASSERT_TRUE(open_drop_file(at(file)));
      door.security_level = 100;
      ASSERT_TRUE(w.write());
      EXPECT_NE(read_file(file), w.contents);
      EXPECT_EQ(mode_of(at(file)), mode);
      EXPECT_EQ(directory_names("node" + std::to_string(n)), std::vector<std::string>{w.name});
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
