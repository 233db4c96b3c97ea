#pragma once
// Moving one of the user's files. Nothing is ever replaced: a name that is taken makes the
// move fail with the system's text and that name.
#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_descriptor.h"
#include "base/result.h"

namespace veltrin {

class OwnFiles;

// The unfinished copies that killed moves left in the folders an action uses. Each folder is
// listed once, when a move first uses it, however many files go there afterwards; the copies
// this process makes itself never stay, so the listing stays true for the action's length.
class UnfinishedCopies {
 public:
  // Removes the unfinished copies of `name` from the open folder: regular files of this user
  // with one link, under the exact temporary name pattern, never anything else. A folder this
  // user may not list is passed over.
  void remove(int folder, std::string_view name);

 private:
  // A folder's leftovers: their names by the prefix that the file's name gives them.
  using Leftovers = std::map<std::string, std::vector<std::string>, std::less<>>;
  std::map<std::pair<dev_t, ino_t>, Leftovers> found_;  // by the folder's device and inode
};

// The refusal of a folder that is reached only through a link now.
Error folder_through_link(const std::string& folder);

// Creates the folder with every missing parent; existing folders are fine. A failure names
// the folder.
Status create_folders(const std::string& folder);

// What a move checks on the folders it opens, at the moment it uses them.
struct MoveGuard {
  // Neither takes a file from the program's own folders nor puts one among them: the opened
  // folders are compared by what they are, so a link swapped in meanwhile cannot lead there.
  const OwnFiles* own = nullptr;
  // Whether the way to the destination's folder may pass through links. A path logged as a
  // real path is reached only as it was named then: a folder replaced by a link fails the move.
  bool follow_links_to_destination = true;
  // Where the leftovers found beside destinations are kept across the moves of one action;
  // without it each move lists its destination folder anew.
  UnfinishedCopies* leftovers = nullptr;
};

// Moves the regular file `source` (never a link) to `destination`, creating the
// destination's folder first. Both folders are opened once, checked and used by descriptor.
// Within one file system this is a no-replace rename, and any failure of it fails the move.
// Across file systems the file is copied under a temporary name in the destination folder
// (bytes, "user." attributes, permission bits and times), flushed, given the final name
// without replacing, and only then is the source deleted, and only while the source is still
// the file that was copied and the final name still holds the very copy that was written.
// The folders a move changed are flushed before it returns. A failure or a kill at any point
// leaves the file whole at its source (a failure removes what the copy made; a kill may leave
// the temporary file, which the next move to that name removes, or the whole copy beside the
// source). A folder this user may write and search is enough, listing it is not needed. A
// failure names the path it concerns, beside the system's text.
Status move_file(const std::string& source, const std::string& destination, const MoveGuard& guard = {});

// The same with the source's folder opened by the caller; `source` is the file's path in it.
Status move_file_from(int source_folder, const std::string& source, const std::string& destination,
                      const MoveGuard& guard = {});

// The opened folder (by path alone) for reading where this user may list it; else the
// descriptor as it is, which names files in it as well.
FileDescriptor readable_where_allowed(FileDescriptor by_path);

// A folder opened for a move to name files in: for reading where this user may list it, else
// by path alone. Links on the way are followed; a failure names the folder.
Result<FileDescriptor> open_folder_for_move(const std::string& folder);

// The same, reached from the root as named: a link on the way fails with the text a move into
// the folder fails with. Nothing is created.
Result<FileDescriptor> open_folder_for_move_as_named(const std::string& folder);

}  // namespace veltrin
