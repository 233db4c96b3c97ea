#pragma once
// Moving one of the user's files. Nothing is ever replaced: a name that is taken makes the
// move fail with the system's text.
#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace veltrin {

class OwnFiles;

// The unfinished copies that killed moves left in the folders an action uses. Each folder is
// listed once, when a move first uses it, however many files go there afterwards; the copies
// this process makes itself never stay, so the listing stays true for the action's length.
class UnfinishedCopies {
 public:
  // Removes the unfinished copies of `name` from the open folder: regular files of this user
  // with one link, under the exact temporary name pattern, never anything else.
  void remove(int folder, std::string_view name);

 private:
  // A folder's leftovers: their names by the prefix that the file's name gives them.
  using Leftovers = std::map<std::string, std::vector<std::string>, std::less<>>;
  std::map<std::pair<dev_t, ino_t>, Leftovers> found_;  // by the folder's device and inode
};

// Creates the folder with every missing parent; existing folders are fine.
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
// source).
Status move_file(const std::string& source, const std::string& destination, const MoveGuard& guard = {});

// Whether the folder is reached from the root as named, without following a link: none
// when it is, else the text a move into it fails with.
Status reach_folder_as_named(const std::string& folder);

// Removes the unfinished copies that a killed move to `destination` left beside it: regular
// files of this user under the exact temporary name pattern, never anything else.
void remove_unfinished_copies_beside(const std::string& destination, UnfinishedCopies& leftovers);

}  // namespace veltrin
