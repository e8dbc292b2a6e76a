// SPDX-License-Identifier: MIT
#pragma once

// Waiting for the user to stop the program (Ctrl+C, or a termination request).
// blockStopRequests() runs first, before any thread starts, so that every
// thread leaves the request to waitForStopRequest().
void blockStopRequests();
void waitForStopRequest();
// Ends waitForStopRequest() as a stop request would; from any thread.
void requestStop();
