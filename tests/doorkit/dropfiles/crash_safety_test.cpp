// The write-back of DOOR.SYS and EXITINFO.BBS on the real machine, killed
// (SIGKILL) at random moments, and refused by a full file system: the drop
// file must always be either the old one or the new one, byte for byte.
#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <random>

#include "child_process.h"
#include "doorkit/session.h"
#include "dropfile_fixture.h"

namespace {
struct DropFile {
  const char* name;
  std::string old_bytes;
};
const DropFile kDropFiles[] = {{"DOOR.SYS", board_text(board_door_sys_lines())},
                               {"EXITINFO.BBS", plain_exitinfo_file()}};

/// The child's work: read the drop file, raise the level, write it back.
/// 0 when the write-back said it succeeded.
int raise_level_and_write_back(const std::string& path) {
  door_init_defaults();
  open_drop_file(path);
  door.security_level = 250;
  return write_drop_file() ? 0 : 1;
}

/// Names in dir other than keep: what a killed write-back left lying about.
void remove_all_but(const std::string& dir, const std::string& keep) {
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename() != keep) std::filesystem::remove(entry.path());
}
}  // namespace

using DropFileCrashSafety = DropFileTest;

TEST_F(DropFileCrashSafety, AWriteBackKilledAtAnyMomentLeavesTheOldFileOrTheNew) {
  constexpr int kRuns = 250;
  constexpr unsigned kSeed = 20240611;
  for (const DropFile& d : kDropFiles) {
    SCOPED_TRACE(d.name);
    std::string path = at(d.name);
    auto child = [&] { return raise_level_and_write_back(path); };

    write_file(d.name, d.old_bytes);
    long window_us = child_run_micros(child);
    std::string new_bytes = read_file(d.name);
    ASSERT_NE(new_bytes, d.old_bytes) << "the unkilled write-back changed nothing";

    std::mt19937 random(kSeed);
    std::uniform_int_distribution<long> moment(0, window_us);
    int killed = 0, old_seen = 0, new_seen = 0;
    for (int run = 0; run < kRuns; ++run) {
      write_file(d.name, d.old_bytes);
      long delay_us = moment(random);
      killed += kill_child_after(child, delay_us);
      std::string now = read_file(d.name);
      ASSERT_TRUE(now == d.old_bytes || now == new_bytes)
          << "run " << run << " (seed " << kSeed << "), killed after " << delay_us << " us: "
          << now.size() << " bytes";
      (now == d.old_bytes ? old_seen : new_seen)++;
      remove_all_but(dir_, d.name);
    }
    std::printf("%s: %d kills in a %ld us window, %d runs left the old file, %d the new, none damaged\n",
                d.name, killed, window_us, old_seen, new_seen);
  }
}

// The kernel refuses the bytes: a file-size limit in the child (always
// possible), and a small tmpfs filled to the brim (where mounts are allowed).
TEST_F(DropFileCrashSafety, AFileSystemThatRefusesTheBytesLeavesTheOldFileWhole) {
  for (const DropFile& d : kDropFiles) {
    SCOPED_TRACE(d.name);
    write_file(d.name, d.old_bytes);
    std::string path = at(d.name);
    int result = wait_child(fork_linux_child([&] {
      rlimit limit{100, 100};
      setrlimit(RLIMIT_FSIZE, &limit);
      return raise_level_and_write_back(path);
    }));
    EXPECT_EQ(result, 101) << "the write-back must end with its run-time error";
    EXPECT_EQ(read_file(d.name), d.old_bytes);
    EXPECT_EQ(directory_names(), std::vector<std::string>{d.name});
    remove_all_but(dir_, "");
  }

  // The tmpfs lives in a mount namespace of the child's own, so nothing
  // stays mounted whatever happens to the test.
  std::string mount_point = at("small");
  std::filesystem::create_directory(mount_point);
  for (const DropFile& d : kDropFiles) {
    SCOPED_TRACE(d.name);
    std::string path = mount_point + "/" + d.name;
    int result = wait_child(fork_linux_child([&] {
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
        return 77;
      std::FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(d.old_bytes.data(), 1, d.old_bytes.size(), f);
      std::fclose(f);
      // Fill every block that is left.
      std::FILE* filler = std::fopen((mount_point + "/filler").c_str(), "wb");
      std::string block(4096, 'f');
      for (int i = 0; i < 64 && std::fwrite(block.data(), 1, block.size(), filler) == block.size(); ++i)
        std::fflush(filler);
      std::fclose(filler);
      // The write-back ends its process with the run-time error, so it runs
      // in a child of its own inside the namespace.
      int written = wait_child(fork_linux_child([&] { return raise_level_and_write_back(path); }));
      std::FILE* back = std::fopen(path.c_str(), "rb");
      std::string now(d.old_bytes.size() + 1, '\0');
      now.resize(std::fread(now.data(), 1, now.size(), back));
      std::fclose(back);
      std::size_t entries = 0;
      for (const auto& entry : std::filesystem::directory_iterator(mount_point)) entries += !entry.is_directory();
      if (written != 101) return 2;      // it must end with its run-time error
      if (now != d.old_bytes) return 3;  // and leave the old file
      if (entries != 2) return 4;        // and no temporary file
      return 0;
    }));
    if (result == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(result, 0) << "2: no run-time error 101, 3: the old file changed, 4: a temporary file left";
  }
}
