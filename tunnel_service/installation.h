// The installation the service belongs to: the folder of the service program, and the one core
// program it is willing to start.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbo::tunnel {

struct CoreProgramCheck {
  // The program to start when the request named the installation's core program.
  std::filesystem::path program;
  // Why the named program was refused; empty when it was accepted.
  std::string refusal;
};

// Accepts `requested` (UTF-8, as sent by the runner) only when it names one of the installation's
// two core program places exactly and that program can be changed by nobody but the system
// (Linux: a regular file of root or the service's user, not writable by others, in folders that
// are neither, and not a link leading out of the installation folder; Windows: a full path equal
// to a candidate without regard to case, not a reparse point). A program that does not exist is
// accepted, so that its start fails the way a missing program fails.
CoreProgramCheck checkCoreProgram(const std::filesystem::path& installFolder,
                                  std::string_view requested);

// Whether `program` and the folders above it (up to the root) can be changed only by the system:
// Linux: owned by root, not writable by group or others (a folder with the sticky bit, such as
// /tmp, may be). Returns an empty text, or the first place that fails.
std::string checkSystemOwned(const std::filesystem::path& program);

}  // namespace nimbo::tunnel
