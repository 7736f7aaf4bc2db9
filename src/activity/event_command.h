#pragma once
// The command run at each event's start (--on-event): a program started with its arguments
// directly (no shell reads them), given the event's time, the recording and the picture.
// Its failures are logged; nothing waits for it, and nothing it does stops a recording.
#include <string>
#include <vector>

namespace activity {

// The program run at events for the rest of the run; empty: none.
void setEventCommand(const std::string& program);
std::string eventCommand();

// Starts `program` with `arguments` (found on PATH when it has no "/"); a child that fails
// to start or ends with a failure is logged. False when it could not be started.
bool runEventCommand(const std::string& program, const std::vector<std::string>& arguments);

} // namespace activity
