#pragma once
// The points inside one move where a test can stop the process or change the source. Not
// for the program's own use: nothing is installed outside the tests.
#include <functional>

namespace veltrin {

enum class MoveStep {
  kStarting,       // a move begins: none of its folders has been opened or checked yet
  kRenamed,        // a rename within one file system has happened and is flushed
  kCopyChosen,     // another file system: the source, seen a moment ago, is opened for the copy next
  kCopyStarted,    // the first bytes stand in the unfinished copy
  kCopyFlushed,    // the unfinished copy is whole and on disk, still under its temporary name
  kCopyNamed,      // the copy has the final name; the source is checked and deleted next
  kSourceDeleted,  // a copy's source is gone: the move is done
};

using MoveStepHook = std::function<void(MoveStep)>;

// Installs the hook for the whole process; an empty one removes it.
void set_move_step_hook(MoveStepHook hook);

// Makes every move act as on a file system without a no-replace rename, so that the way
// around it runs; false gives the rename back.
void set_no_replace_rename_missing(bool missing);

}  // namespace veltrin
