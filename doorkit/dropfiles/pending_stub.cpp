// Placeholder until the drop-file readers are built: the path is kept and
// nothing is read.
#include "doorkit/dropfiles/dropfile.h"
#include "doorkit/session.h"

bool open_drop_file(std::string_view path) {
  door.drop_file_path = path;
  return true;
}
bool write_drop_file() { return false; }
