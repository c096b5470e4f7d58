#pragma once
// What the window tests wait on and read of the mail features, compiled once: the test helpers that
// include this name no feature header, so a change to the list, the mail check or the start sequence
// recompiles only the tests that use those features themselves.
#include <functional>
#include <vector>

#include "store/Header.h"

namespace tarnwick {
class Inbox;
}

namespace tarnwick::testing {

// The start sequence has run (its first page shown or refused).
bool StartFinished(Inbox& inbox);
// A mail check is receiving; the number of checks that ended since the start.
bool Receiving(Inbox& inbox);
int ChecksEnded(Inbox& inbox);
// The message list is loading; the number of loads it finished; the rows it shows.
bool ListLoading(Inbox& inbox);
int ListGeneration(Inbox& inbox);
std::vector<Header> ShownRows(Inbox& inbox);
// The list's hooks a test replaces or calls: the folder list's redraw (empty: none) and the cancel of the
// wait before the open message is marked read.
void SetRenderFolderList(Inbox& inbox, std::function<void()> render);
void CancelReadTimer(Inbox& inbox);

}  // namespace tarnwick::testing
