// Storing an imported session file: one call for both front ends (the history panel's
// import and `korvi import`).
//
// The session row goes first, then its atoms, then the links, of which those with an end
// outside the imported atoms are left out, as loading the session would prune them
// (LinkStore::loadLinks); all of them when the file has no atoms, which loading would not
// prune. All of it is one transaction: a failed write, or a process killed at any moment,
// stores nothing of the session, and the failure is passed on.
//
// Interface thread only; the database must outlive the task.
#pragma once

#include "base/task.h"
#include "store/database.h"
#include "store/session_file.h"

namespace store {

// Stores `file` as readSessionFile returns it: a session with fresh identifiers.
base::Task<void> storeImportedSession(Database& db, SessionFile file);

}  // namespace store
