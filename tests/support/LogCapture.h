// Reads the library's log the way a debugger does: OutputDebugStringA raises
// DBG_PRINTEXCEPTION_C, which a vectored exception handler sees first.
#pragma once

#include <string>
#include <vector>

namespace logcapture {

// Installs the handler once per process; called by every accessor.
void Install();
// Removes it, for a process that ends without waiting for its other threads:
// one of them may die inside the handler, holding its lock.
void Uninstall();

// The library's logger writes its lines on a thread of its own. A test
// program that links the library's classes registers their flush here (see
// CoreLogFlush.cpp), and every accessor below, Clear included, first writes
// what is still queued. A test of the DLL itself waits for a line instead:
// lines are written in the order they were made, so once a line made later
// is seen, every earlier one is there too.
void SetFlush(void (*flush)());

// Every OutputDebugStringA text, in order, as it was passed.
std::vector<std::string> Outputs();
// The output split into lines (per thread, at "\n"), without the "\n".
std::vector<std::string> Lines();
void Clear();

// Lines that contain the text.
size_t Count(const std::string& text);
bool Contains(const std::string& text);
// Waits until a line contains the text; false after the time-out.
bool WaitFor(const std::string& text, unsigned timeoutMs, size_t occurrences = 1);

}  // namespace logcapture
