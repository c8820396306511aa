// Tests of telling the drop file's kind from its name, and of the write-back by
// kind.

#include "dropfile_fixture.h"

namespace {
// Drives open_drop_file and write_drop_file on real files and checks what the global door session
// holds afterwards. Opening picks a reader by the name and records kind and path in the session,
// and the write-back then goes by that recorded kind. The session outlives a single call, so
// rounds that share a test begin with reset_process_state. An unknown name and a missing file both
// end the process, which exit_status_of turns into a status the test can compare.
const std::string kDorinfo = board_text(board_dorinfo_lines());
std::string door_sys() { return board_text(board_door_sys_lines()); }
std::string exitinfo() { return board_exitinfo_record(); }

/// Runs body in directory dir and goes back, so that bare names are tried
/// as the BBS would pass them.
template <typename Body>
void in_directory(const std::string& dir, Body body) {
  // The working directory belongs to the whole process, so it is put back even when body throws;
  // otherwise later bare names would be looked up in the wrong place.
  std::string before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  try {
    body();
  } catch (...) {
    std::filesystem::current_path(before);
    throw;
  }
  std::filesystem::current_path(before);
}
}  // namespace

using DropFileDetection = DropFileTest;

// Text before the tail does not matter, so MYDOOR.SYS counts as DOOR.SYS, but text after it does,
// so DOOR.SYS.BAK is unknown. The extension of a DORINFO name is free, while a second digit, as in
// DORINFO10.DEF, shifts the name out of place.
TEST_F(DropFileDetection, TellsTheKindFromTheTailOfTheName) {
  struct {
    std::string file;      ///< created in the test directory, with contents
    std::string contents;
    std::string argument;  ///< the path as the BBS passes it; "" = the full path of file
    DropFileKind kind;     ///< None: ends the process
    int status;            ///< when the process ends
  } cases[] = {
      {"DORINFO1.DEF", kDorinfo, "", DropFileKind::Dorinfo, 0},
      {"DORINFOA.DEF", kDorinfo, "", DropFileKind::Dorinfo, 0},
      {"DORINFO1.TXT", kDorinfo, "", DropFileKind::Dorinfo, 0},
      {"DORINFO10.DEF", kDorinfo, "", DropFileKind::None, door_exit_status(kExitUnknownDropFile)},
      {"DORINFO.1", kDorinfo, "DORINFO.1", DropFileKind::Dorinfo, 0},  // under 12 characters
      {"DORINFO1.DEF", kDorinfo, "DORINFO1.DEF", DropFileKind::Dorinfo, 0},
      {"EXITINFO.BBS", exitinfo(), "EXITINFO.BBS", DropFileKind::ExitInfo, 0},
      {"DOOR.SYS", door_sys(), "DOOR.SYS", DropFileKind::DoorSys, 0},
      {"D.SYS", door_sys(), "D.SYS", DropFileKind::None, door_exit_status(kExitUnknownDropFile)},  // under 7 characters
      {"BBS/MYDOOR.SYS", door_sys(), "BBS/MYDOOR.SYS", DropFileKind::DoorSys, 0},
      {"\\BBS\\MYDOOR.SYS", door_sys(), "\\BBS\\MYDOOR.SYS", DropFileKind::DoorSys, 0},
      {"EXITINFO.BBS", exitinfo(), "", DropFileKind::ExitInfo, 0},
      {"DOOR.SYS", door_sys(), "", DropFileKind::DoorSys, 0},
      {"DOOR.SYS.BAK", door_sys(), "", DropFileKind::None, door_exit_status(kExitUnknownDropFile)},
      {"CALLINFO.BBS", exitinfo(), "", DropFileKind::None, door_exit_status(kExitUnknownDropFile)},
      // Linux BBS packages write lower-case names; the case of the name on
      // disk is the one that opens.
      {"door.sys", door_sys(), "", DropFileKind::DoorSys, 0},
      {"Door.Sys", door_sys(), "", DropFileKind::DoorSys, 0},
      {"dorinfo1.def", kDorinfo, "", DropFileKind::Dorinfo, 0},
      {"exitinfo.bbs", exitinfo(), "", DropFileKind::ExitInfo, 0},
      {"node1/door.sys", door_sys(), "node1/door.sys", DropFileKind::DoorSys, 0},
      {std::string(120, 'd') + "/" + std::string(60, 'e') + "/door.sys", door_sys(), "", DropFileKind::DoorSys, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets its own directory, so DOOR.SYS, door.sys and Door.Sys never lie side by side.
    std::string board = "board" + std::to_string(++n) + "/";
    std::string argument = c.argument.empty() ? at(board + c.file) : c.argument;
    SCOPED_TRACE(argument);
    reset_process_state();
    write_file(board + c.file, c.contents);
    // exit_status_of gives -1 when the body returns normally, which is what the rows with a known
    // kind expect further down.
    int status = -1;
    in_directory(at(board), [&] { status = exit_status_of([&] { open_drop_file(argument); }); });
    if (c.kind == DropFileKind::None) {
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(screen_row(1), "Unknown type of drop file.");
      EXPECT_EQ(vclock_delayed_ms(), 3000u);
      continue;
    }
    EXPECT_EQ(status, -1);
    EXPECT_EQ(door.drop_file_kind, c.kind);
    EXPECT_EQ(door.drop_file_path, argument);
    // The kind alone would not prove that a reader ran; a name that is neither empty nor "Unknown"
    // does.
    EXPECT_NE(door.user_name, "");
    EXPECT_NE(door.user_name, "Unknown");
  }
}

TEST_F(DropFileDetection, AMissingFileIsNamedAsGivenAndEnds1005) {
  // A relative path, a bare name and a full path, because the message must quote the argument
  // unchanged.
  for (std::string path : {std::string("nowhere/door.sys"), std::string("DOOR.SYS"), at("Door.Sys")}) {
    SCOPED_TRACE(path);
    reset_process_state();
    // A neighbour with a longer name is present and must not be opened in place of the missing
    // file.
    write_file("DOOR.SYS.OLD", door_sys());
    int status = -1;
    in_directory(dir_, [&] { status = exit_status_of([&] { open_drop_file(path); }); });
    EXPECT_EQ(status, door_exit_status(kExitNoDropFile));
    EXPECT_EQ(screen_row(1), "Cannot open \"" + path + "\".");
    EXPECT_EQ(vclock_delayed_ms(), 3000u);
  }
}

TEST_F(DropFileDetection, AFileThatExistsButCannotBeReadLeavesTheDefaults) {
  write_file("DOOR.SYS", door_sys());
  // The file exists, so this is not the missing-file ending: opening still reports true, but the
  // kind stays None and the write-back has nothing to go by.
  vfiles_deny_until(at("DOOR.SYS"), kNever);
  door.user_name = "Unknown";
  EXPECT_TRUE(open_drop_file(at("DOOR.SYS")));
  EXPECT_EQ(door.drop_file_kind, DropFileKind::None);
  EXPECT_EQ(door.user_name, "Unknown");
  EXPECT_FALSE(write_drop_file());
}

TEST_F(DropFileDetection, WritesBackOnlyTheKindsThatAreWrittenBack) {
  write_file("DORINFO1.DEF", kDorinfo);
  write_file("DOOR.SYS", door_sys());
  write_file("EXITINFO.BBS", exitinfo());

  open_drop_file(at("DORINFO1.DEF"));
  // A changed level would show in the file if the write-back touched it; DORINFO must stay byte
  // for byte the same.
  door.security_level = 90;
  EXPECT_FALSE(write_drop_file());
  EXPECT_EQ(read_file("DORINFO1.DEF"), kDorinfo);

  reset_process_state();
  open_drop_file(at("DOOR.SYS"));
  door.security_level = 90;
  EXPECT_TRUE(write_drop_file());
  EXPECT_EQ(crlf_split(read_file("DOOR.SYS"))[14], "90");

  reset_process_state();
  open_drop_file(at("EXITINFO.BBS"));
  door.security_level = 90;
  EXPECT_TRUE(write_drop_file());
  // Offset 691 is the low byte of the 16-bit level; 90 fits in it and stays positive even where
  // char is signed.
  EXPECT_EQ(read_file("EXITINFO.BBS")[691], 90);

  reset_process_state();
  EXPECT_FALSE(write_drop_file());  // nothing was read
}
