// How long a test waits for the program's progress (a frame, a reply, a button coming back) before it
// fails: the margin of a 2-core machine running the tests under the sanitizers beside other builds. A wait
// on progress ends as soon as the progress comes, so the margin costs a passing test nothing. Waits that
// check that something does not happen stay short and are not this.
#pragma once

constexpr int progressTimeoutMs = 30000;
