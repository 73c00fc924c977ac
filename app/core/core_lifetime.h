// Keeping the local core from outliving the client that started it. The client may end without
// its cleanup (killed, crashed); a core left behind would keep the local port and make every
// later connect fail. Standard types only, so the Windows part builds without Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nimbo {

// What tells a running process apart from a later one that was given the same id.
struct ProcessIdentity {
  // The system's start time of the process, as text (compared, never interpreted).
  std::string startTime;
  // The full path of the program it runs.
  std::string program;

  bool operator==(const ProcessIdentity&) const = default;
};

// The identity of a running process; none when there is no such process or it cannot be read.
std::optional<ProcessIdentity> identifyProcess(std::int64_t pid);

std::int64_t currentProcessId();

// Ends the process at once, without giving it a chance to linger, but only while the id still
// names the process `expected` describes: the check and the ending go through one handle on the
// process, so an id the system gave to another program in between is never ended. False when
// nothing was ended (gone, another process now, or not allowed).
bool endProcessNow(std::int64_t pid, const ProcessIdentity& expected);

// Called in the new child between its creation and the start of the core program: the child is
// ended by the system when the process parentPid (the client) ends. A child whose parent has
// already gone by then ends itself. Does nothing where the system has no such signal.
void endWithParent(std::int64_t parentPid);

// Windows only: the client's job object (a HANDLE), created on first use, to name in the core's
// start-up attributes so that the core is in the job from its first instruction; null, with the
// reason, when it cannot be created.
void* clientJobObject(std::string& error);

// Called once the core runs: on Windows it joins a job object that is closed, ending the core,
// when the client ends in any way. Returns the reason when that failed, else an empty text.
std::string bindToClientLifetime(std::int64_t pid);

}  // namespace nimbo
