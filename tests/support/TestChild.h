#pragma once
// One test of this very test program, run alone in a child process: for tests that kill a real process
// at an exact step (a window in the middle of an upload or a send) and look at what it left. The parent
// starts the child with a role and named values in its environment; in the child, ChildRole() gives the
// role and ChildValue() the values, and the role's test does its part until it is killed. In an ordinary
// run ChildRole() is empty and such a test skips. The child shares the parent's keyring peer, so it opens
// the parent's profiles under the same master key.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/Subprocess.h"

namespace tarnwick::testing {

// Starts the test named (its GoogleTest full name, "Suite.Name") in a child with this role and values.
std::unique_ptr<Subprocess> StartTestChild(const std::string& test, const std::string& role,
                                           const std::map<std::string, std::string>& values);
// The role this process was started with, in a child; none otherwise.
std::optional<std::string> ChildRole();
// A value the parent gave; std::runtime_error when it gave none of that name.
std::string ChildValue(const std::string& name);

}  // namespace tarnwick::testing
